import "./tokens.css";
import "./image.css";
import { blockClass } from "./classes";

export interface ImageProps {
  src?: string | null;
  /** Without a size the image fills its box. */
  size?: "xs" | "s" | "m" | "l" | "xl";
  dim?: boolean;
  alt?: string;
  dataName?: string;
}

export function Image({ src, size, dim = false, alt = "", dataName = "image" }: ImageProps) {
  const empty = src === undefined || src === null || src === "";
  return (
    <img
      className={blockClass("vx-image", size, dim && "dim", empty && "empty")}
      src={empty ? undefined : src}
      alt={alt}
      draggable={false}
      data-name={dataName}
    />
  );
}

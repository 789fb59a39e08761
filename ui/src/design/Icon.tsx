import "./tokens.css";
import "./icon.css";
import { blockClass } from "./classes";
import { iconUrl, type IconName } from "./icons";

export type { IconName };
import type { Tone } from "./Text";

export type IconSize = "xs" | "s" | "m" | "l" | "xl" | "fill";
export type IconTint = Tone | "none" | "line-strong";

export interface IconProps {
  name: IconName | "";
  tint?: IconTint;
  size?: IconSize;
  dataName?: string;
}

export function Icon({ name, tint = "text", size = "s", dataName = "icon" }: IconProps) {
  return (
    <img
      className={blockClass("vx-icon", size)}
      src={iconUrl(name, tint)}
      alt=""
      draggable={false}
      data-name={dataName}
    />
  );
}

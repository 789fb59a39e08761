import "./tokens.css";
import "./frames.css";
import type { ReactNode } from "react";
import { blockClass } from "./classes";

export interface GlassFrameProps {
  /** Off, it draws nothing and only holds its children. */
  lit?: boolean;
  pad?: "none" | "s" | "m";
  children?: ReactNode;
  dataName?: string;
}

export function GlassFrame({
  lit = false,
  pad = "none",
  children,
  dataName = "glass-frame",
}: GlassFrameProps) {
  return (
    <div className={blockClass("vx-glass-frame", lit && "lit", `pad-${pad}`)} data-name={dataName}>
      {children}
      {lit &&
        (["tl", "tr", "bl", "br"] as const).map((c) => (
          <span
            key={c}
            className={`vx-glass-frame__tick vx-glass-frame__tick--${c}`}
            data-name="tick"
          />
        ))}
    </div>
  );
}

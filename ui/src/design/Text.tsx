import "./tokens.css";
import "./text.css";
import type { ReactNode } from "react";
import { blockClass } from "./classes";

export type TextVariant =
  | "body"
  | "label"
  | "label-m"
  | "title"
  | "name"
  | "small"
  | "para"
  | "caption"
  | "tag"
  | "micro"
  | "mono"
  | "heading"
  | "display";

export type Tone =
  | "text"
  | "soft"
  | "muted"
  | "dim"
  | "accent"
  | "accent-dim"
  | "on-accent"
  | "hull"
  | "caution"
  | "hostile";

export interface TextProps {
  children?: ReactNode;
  variant?: TextVariant;
  tone?: Tone;
  dataName?: string;
  /** For a control named by this text (aria-labelledby). */
  id?: string;
}

export function Text({
  children,
  variant = "body",
  tone = "text",
  dataName = "text",
  id,
}: TextProps) {
  return (
    <span className={blockClass("vx-text", variant, tone)} id={id} data-name={dataName}>
      {children}
    </span>
  );
}

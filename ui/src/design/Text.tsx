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
  /**
   * Drawn by the style sheet (generated content) rather than held as text: for text that is only
   * art, such as the lockup's, which must not reach the document's text as assistive technology
   * and the web view's text interface read it. Takes a plain text.
   */
  drawn?: boolean;
}

export function Text({
  children,
  variant = "body",
  tone = "text",
  dataName = "text",
  id,
  drawn = false,
}: TextProps) {
  if (drawn) {
    return (
      <span
        className={blockClass("vx-text", variant, tone, "drawn")}
        id={id}
        data-name={dataName}
        data-text={typeof children === "string" ? children : ""}
      />
    );
  }
  return (
    <span className={blockClass("vx-text", variant, tone)} id={id} data-name={dataName}>
      {children}
    </span>
  );
}

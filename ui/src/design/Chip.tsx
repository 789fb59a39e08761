import "./tokens.css";
import "./chip.css";
import { blockClass } from "./classes";
import { Text, type Tone } from "./Text";

export type ChipTone = "neutral" | "accent";
export type ChipKind = "outline" | "fill" | "badge";

export interface ChipProps {
  label: string;
  tone?: ChipTone;
  kind?: ChipKind;
  size?: "m" | "s";
  /** The label drawn by the style sheet (Text's `drawn`). */
  drawn?: boolean;
  dataName?: string;
}

export function Chip({
  label,
  tone = "neutral",
  kind = "outline",
  size = "m",
  drawn = false,
  dataName = "chip",
}: ChipProps) {
  const ink: Tone = kind === "outline" ? (tone === "neutral" ? "muted" : tone) : "on-accent";
  return (
    <span className={blockClass("vx-chip", tone, kind, size)} data-name={dataName}>
      <Text variant={kind === "badge" ? "micro" : "tag"} tone={ink} drawn={drawn} dataName="label">
        {label}
      </Text>
    </span>
  );
}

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
  dataName?: string;
}

export function Chip({
  label,
  tone = "neutral",
  kind = "outline",
  size = "m",
  dataName = "chip",
}: ChipProps) {
  const ink: Tone = kind === "outline" ? (tone === "neutral" ? "muted" : tone) : "on-accent";
  return (
    <span className={blockClass("vx-chip", tone, kind, size)} data-name={dataName}>
      <Text variant={kind === "badge" ? "micro" : "tag"} tone={ink} dataName="label">
        {label}
      </Text>
    </span>
  );
}

import "./tokens.css";
import "./bar.css";
import { blockClass } from "./classes";

/** The fill's width: the value clamped to 0..1 as a percentage with at most one decimal. */
export function barWidth(value: number): string {
  const clamped = Number.isNaN(value) ? 0 : Math.min(1, Math.max(0, value));
  return `${Math.round(clamped * 1000) / 10}%`;
}

export interface BarProps {
  /** 0 to 1. */
  value: number;
  size?: "thin" | "m" | "l";
  tone?: "accent" | "text";
  dataName?: string;
}

export function Bar({ value, size = "m", tone = "accent", dataName = "bar" }: BarProps) {
  return (
    <div className={blockClass("vx-bar", size, tone)} data-name={dataName}>
      <div className="vx-bar__fill" style={{ width: barWidth(value) }} data-name="fill" />
    </div>
  );
}

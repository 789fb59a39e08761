import "./tokens.css";
import "./frames.css";
import type { ReactNode } from "react";
import { blockClass } from "./classes";
import { GlassFrame } from "./GlassFrame";
import { Text, type Tone } from "./Text";

export interface SetRowProps {
  /** Becomes the row's data-name: lower case, runs of other characters as "-". */
  id: string;
  label?: string;
  /** The label's id, for a control that the row's label names. */
  labelId?: string;
  hint?: string;
  /** Shown in place of the hint, in its tone. */
  status?: { tone: Tone; text: string };
  control?: ReactNode;
  /** The first row of a list has no rule above it. */
  first?: boolean;
}

export function rowName(id: string): string {
  return id.toLowerCase().replace(/[^a-z0-9]+/g, "-");
}

export function SetRow({
  id,
  label,
  labelId,
  hint,
  status,
  control,
  first = false,
}: SetRowProps) {
  const hasLabel = label !== undefined && label !== "";
  const note = status?.text || hint || "";
  return (
    <GlassFrame>
      <div
        className={blockClass(
          "vx-set-row",
          first && "first",
          !hasLabel && "no-label",
          !note && "no-note",
        )}
        data-name={rowName(id)}
      >
        <div className="vx-set-row__text" data-name="text">
          <div className="vx-set-row__line" data-name="line">
            <Text variant="name" dataName="label" id={labelId}>
              {label}
            </Text>
          </div>
          <div className="vx-set-row__note" data-name="note">
            <Text variant="para" tone={status?.text ? status.tone : "muted"} dataName="hint">
              {note}
            </Text>
          </div>
        </div>
        <div className="vx-set-row__control" data-name="control">
          {control}
        </div>
      </div>
    </GlassFrame>
  );
}

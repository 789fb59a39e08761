import "./tokens.css";
import "./plates.css";
import { blockClass } from "./classes";
import { Text } from "./Text";

export type PlateTone = "info" | "ok" | "warn" | "err";

export interface ToastProps {
  label: string;
  tone?: PlateTone;
  shown?: boolean;
  detail?: string;
  /** A raw message: wraps at any character, at most four lines. */
  code?: string;
  dataName?: string;
}

/** A toast without a timer: it shows while `shown` and stays mounted otherwise. */
export function Toast({
  label,
  tone = "info",
  shown = false,
  detail,
  code,
  dataName = "toast",
}: ToastProps) {
  const hasDetail = detail !== undefined && detail !== "";
  const hasCode = code !== undefined && code !== "";
  return (
    <div
      className={blockClass(
        "vx-toast",
        tone,
        shown && "in",
        (hasDetail || hasCode) && "rich",
        !hasDetail && "no-detail",
        !hasCode && "no-code",
      )}
      data-name={dataName}
    >
      <span className="vx-toast__edge" data-name="edge" />
      <div className="vx-toast__copy" data-name="copy">
        <div className="vx-toast__label" data-name="label">
          <Text variant="title">{label}</Text>
        </div>
        <div className="vx-toast__detail" data-name="detail">
          <Text variant="para" tone="soft">
            {detail}
          </Text>
        </div>
        <div className="vx-toast__code" data-name="code">
          <Text variant="caption" tone="dim">
            {code}
          </Text>
        </div>
      </div>
    </div>
  );
}

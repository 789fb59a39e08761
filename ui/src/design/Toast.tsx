import "./tokens.css";
import "./plates.css";
import { useId } from "react";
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
  /** An alert: named by its label, described by its detail and code, so both are announced. */
  alert?: boolean;
  dataName?: string;
}

/** A toast without a timer: it shows while `shown` and stays mounted otherwise. */
export function Toast({
  label,
  tone = "info",
  shown = false,
  detail,
  code,
  alert = false,
  dataName = "toast",
}: ToastProps) {
  const ids = useId();
  const hasDetail = detail !== undefined && detail !== "";
  const hasCode = code !== undefined && code !== "";
  const described = [hasDetail && `${ids}-detail`, hasCode && `${ids}-code`].filter(Boolean);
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
      role={alert ? "alert" : undefined}
      aria-labelledby={alert ? `${ids}-label` : undefined}
      aria-describedby={alert && described.length > 0 ? described.join(" ") : undefined}
      data-name={dataName}
    >
      <span className="vx-toast__edge" data-name="edge" />
      <div className="vx-toast__copy" data-name="copy">
        <div className="vx-toast__label" data-name="label">
          <Text variant="title" id={`${ids}-label`}>
            {label}
          </Text>
        </div>
        <div className="vx-toast__detail" data-name="detail">
          <Text variant="para" tone="soft" id={`${ids}-detail`}>
            {detail}
          </Text>
        </div>
        <div className="vx-toast__code" data-name="code">
          <Text variant="caption" tone="dim" id={`${ids}-code`}>
            {code}
          </Text>
        </div>
      </div>
    </div>
  );
}

import "./tokens.css";
import "./field.css";
import { useId, useState, type ChangeEvent } from "react";
import { blockClass } from "./classes";
import { Icon } from "./Icon";
import { Text } from "./Text";

export type FieldTone = "none" | "error" | "ok";

export interface FieldProps {
  /** Also the input's accessible name. */
  label: string;
  value: string;
  onChange?: (value: string) => void;
  placeholder?: string;
  help?: string;
  tone?: FieldTone;
  multiline?: boolean;
  dataName?: string;
}

export function Field({
  label,
  value,
  onChange,
  placeholder,
  help,
  tone = "none",
  multiline = false,
  dataName = "field",
}: FieldProps) {
  const id = useId();
  const [focused, setFocused] = useState(false);
  const hasHelp = help !== undefined && help !== "";
  const status = tone === "error" ? "glyph_warn" : tone === "ok" ? "glyph_check" : null;
  const statusTint = tone === "error" ? "hostile" : "hull";
  const input = {
    id,
    className: "vx-field__input",
    value,
    spellCheck: false,
    autoComplete: "off",
    autoCorrect: "off",
    autoCapitalize: "off",
    "aria-invalid": tone === "error" || undefined,
    "data-name": "input",
    onFocus: () => setFocused(true),
    onBlur: () => setFocused(false),
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) =>
      onChange?.(e.target.value),
  };
  return (
    <div
      className={blockClass(
        "vx-field",
        multiline && "multiline",
        tone !== "none" && tone,
        focused && "focus",
        status !== null && "status",
        !hasHelp && "no-help",
      )}
      data-name={dataName}
    >
      <div className="vx-field__head" data-name="head">
        <label htmlFor={id} className="vx-field__label" data-name="label">
          <Text variant="label" tone="muted">
            {label}
          </Text>
        </label>
      </div>
      <div className="vx-field__box" data-name="box">
        {multiline ? <textarea {...input} /> : <input type="text" {...input} />}
        {placeholder !== undefined && value === "" && (
          <span
            className="vx-field__placeholder"
            data-pick="none"
            aria-hidden
            data-name="placeholder"
          >
            <Text variant="body" tone="dim">
              {placeholder}
            </Text>
          </span>
        )}
        {status !== null && (
          <span className="vx-field__status" data-pick="none" data-name="status">
            <Icon name={status} tint={statusTint} size="s" />
          </span>
        )}
        <span className="vx-field__ring" data-pick="none" data-name="ring" />
      </div>
      <div className="vx-field__help" data-name="help">
        {tone !== "none" && <Icon name={status ?? ""} tint={statusTint} size="xs" />}
        <Text variant="para" tone={tone === "error" ? "hostile" : tone === "ok" ? "hull" : "muted"}>
          {help}
        </Text>
      </div>
    </div>
  );
}

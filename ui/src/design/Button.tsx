import "./tokens.css";
import "./button.css";
import type { MouseEvent } from "react";
import { Chip } from "./Chip";
import { blockClass } from "./classes";
import { Icon, type IconName, type IconSize } from "./Icon";
import { useSpinCycle } from "./spin";
import { Text, type Tone } from "./Text";

export type ButtonVariant = "ghost" | "fill" | "quiet" | "close";
export type ButtonSize = "l" | "m" | "s" | "xs";

export interface ButtonProps {
  icon?: IconName;
  label?: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  active?: boolean;
  /**
   * A badge chip pinned to the top right corner. Like the label it is part of the name, which
   * comes from what is shown: a person who works by voice says what they see. The name is then
   * given outright, the label, a blank and the badge: WebKitGTK drops the blank between the two
   * when it makes the name from the content.
   */
  badge?: string;
  /** For a button that shows and hides something (aria-expanded). */
  expanded?: boolean;
  pressed?: boolean;
  /** Written to data-tip. */
  tip?: string;
  disabled?: boolean;
  /** Draws the focus ring whatever the focus. */
  focus?: boolean;
  busy?: boolean;
  wide?: boolean;
  onPress?: () => void;
  /**
   * The accessible name: for a button without a label (a close control, an icon-only key), or
   * one whose label says too little by itself (it should then contain the label).
   */
  ariaLabel?: string;
  dataName?: string;
}

// The mouse-down default would move keyboard focus to the button.
const keepFocus = (e: MouseEvent) => e.preventDefault();

export function Button({
  icon,
  label,
  variant = "ghost",
  size = "m",
  active = false,
  badge,
  expanded,
  pressed = false,
  tip,
  disabled = false,
  focus = false,
  busy = false,
  wide = false,
  onPress,
  ariaLabel,
  dataName = "button",
}: ButtonProps) {
  const running = useSpinCycle(busy);
  const hasIcon = icon !== undefined;
  const hasLabel = label !== undefined && label !== "";
  const hasBadge = badge !== undefined && badge !== "";
  const name = ariaLabel ?? (hasBadge && hasLabel ? `${label} ${badge}` : undefined);
  const ink: Tone = disabled
    ? "muted"
    : variant === "fill"
      ? "on-accent"
      : active
        ? "accent"
        : "text";
  const iconSize: IconSize = size === "xs" || variant === "close" ? "xs" : "m";
  const className = blockClass(
    "vx-button",
    variant,
    variant !== "close" && size,
    !hasLabel && "square",
    hasIcon && hasLabel && "both",
    active && "active",
    pressed && "press",
    disabled && "disabled",
    focus && "focus",
    busy && "busy",
    wide && "wide",
    !hasIcon && "no-icon",
    !hasLabel && "no-label",
    "no-hint",
    !hasBadge && "no-badge",
  );
  return (
    <button
      type="button"
      className={className}
      disabled={disabled}
      aria-label={name}
      aria-expanded={expanded}
      aria-busy={busy || undefined}
      data-tip={tip}
      data-name={dataName}
      data-pick={busy ? "none" : undefined}
      onMouseDown={keepFocus}
      onClick={busy || disabled ? undefined : onPress}
    >
      <span className="vx-button__icon" data-name="icon">
        {hasIcon && <Icon name={icon} tint={ink} size={iconSize} />}
      </span>
      <span className={blockClass("vx-button__spin", running && "run")} data-name="spin">
        {busy && <Icon name="glyph_spinner" tint={ink} size={iconSize} dataName="spinner" />}
      </span>
      <span className="vx-button__label" data-name="label">
        {hasLabel && (
          <Text variant="title" tone={ink}>
            {label}
          </Text>
        )}
      </span>
      <span className="vx-button__hint" data-name="hint" />
      <span className="vx-button__badge" data-name="badge">
        {/* The blank keeps the label and the badge two words in the text; it takes no room. */}
        {hasBadge && " "}
        {hasBadge && <Chip label={badge} tone="accent" kind="badge" size="s" />}
      </span>
      <span className="vx-button__ring" data-name="ring" />
    </button>
  );
}

import "./tokens.css";
import "./panel.css";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { blockClass } from "./classes";
import { Icon, type IconName } from "./Icon";
import { Text } from "./Text";

export interface PanelProps {
  icon?: IconName;
  title?: string;
  /** Pushed to the right of the head; without a title it takes the head. */
  meta?: ReactNode;
  /** False gives a fixed panel without the close box. */
  closable?: boolean;
  pad?: "m" | "l" | "flush";
  /** Faded out, risen and shrunk, and passing the pointer through. */
  away?: boolean;
  closeTip?: string;
  onClose?: () => void;
  children?: ReactNode;
  dataName?: string;
}

export function Panel({
  icon,
  title,
  meta,
  closable = true,
  pad = "m",
  away = false,
  closeTip,
  onClose,
  children,
  dataName = "panel",
}: PanelProps) {
  const hasTitle = title !== undefined && title !== "";
  return (
    <section
      className={blockClass(
        "vx-panel",
        `pad-${pad}`,
        !closable && "fixed",
        !hasTitle && "bare",
        away && "away",
      )}
      aria-label={hasTitle ? title : undefined}
      data-pick={away ? "none" : undefined}
      data-name={dataName}
    >
      <div className="vx-panel__glass" data-name="glass" />
      <header className="vx-panel__head" data-name="head">
        <div className="vx-panel__tint" data-name="tint" />
        {hasTitle && icon !== undefined && <Icon name={icon} tint="accent" size="l" />}
        {hasTitle && (
          <div className="vx-panel__title" data-name="title">
            <Text variant="label-m">{title}</Text>
          </div>
        )}
        <div className="vx-panel__meta" data-name="meta">
          {meta}
        </div>
        {closable && (
          <div className="vx-panel__close" data-name="close">
            <Button
              variant="close"
              icon="glyph_close"
              ariaLabel={closeTip}
              tip={closeTip}
              onPress={onClose}
            />
          </div>
        )}
        <span className="vx-ruler" data-name="ruler" />
      </header>
      <div className="vx-panel__body" data-name="body">
        {children}
      </div>
    </section>
  );
}

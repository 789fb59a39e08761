import "./tokens.css";
import "./popup.css";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { Button, type ButtonVariant } from "./Button";
import { blockClass } from "./classes";
import { dismisses, dismissMode, type DismissMode, type DismissState } from "./dismiss";
import { isTabKey, nextTabStop } from "./focus";
import type { IconName } from "./Icon";
import { Text } from "./Text";

export interface PopupAction {
  label: string;
  icon?: IconName;
  variant?: ButtonVariant;
  busy?: boolean;
  disabled?: boolean;
  onPress?: () => void;
}

export interface PopupProps {
  title: string;
  /** The lede under the head. */
  text?: string;
  children?: ReactNode;
  actions?: readonly PopupAction[];
  /** 920 px instead of 540 px. */
  wide?: boolean;
  /** s 390 px, m 540 px, l 920 px (l counts as wide). */
  size?: "s" | "m" | "l";
  closeTip?: string;
  onClose?: () => void;
  closable?: boolean;
  dismiss?: DismissMode;
  /** Wrapped in a full-screen layer with a scrim. */
  layer?: boolean;
  open?: boolean;
  shown?: boolean;
  /** In a layer: full height against the right edge. */
  sheet?: boolean;
  /** A modifier class of one popup alone ("vx-popup--{modifier}"), for its own spacing. */
  modifier?: string;
  dataName?: string;
}

export function Popup({
  title,
  text,
  children,
  actions = [],
  wide = false,
  size = "m",
  closeTip,
  onClose,
  closable = true,
  dismiss,
  layer = false,
  open = true,
  shown = true,
  sheet = false,
  modifier,
  dataName = "popup",
}: PopupProps) {
  const titleId = useId();
  const dialogRef = useRef<HTMLElement>(null);
  const busy = actions.some((a) => a.busy === true);
  const state: DismissState = {
    mode: dismissMode(dismiss, closable),
    closable,
    busy,
    openLayer: layer && open,
    hasHandler: onClose !== undefined,
  };
  const latest = useRef({ state, onClose });
  useEffect(() => {
    latest.current = { state, onClose };
  });
  const escapes = dismisses("escape", state);
  const modal = layer && open;

  // An open layer is a modal dialog: focus goes to the dialog itself, named by its title (not to
  // an action, where a repeated Enter would act), and Tab and Shift+Tab go round inside it. The
  // screen around is made inert by its owner; the control that opened the layer gets focus back.
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!modal || !dialog) return;
    dialog.focus({ preventScroll: true });
    const onKey = (e: KeyboardEvent) => {
      if (!isTabKey(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      nextTabStop(dialog, document.activeElement, e.shiftKey)?.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [modal]);

  // Escape is listened to only while it would close the popup; one taken already (by an open
  // drop-down list inside) is left alone.
  useEffect(() => {
    if (!escapes) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const { state: s, onClose: close } = latest.current;
      if (!dismisses("escape", s)) return;
      e.preventDefault();
      close?.();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [escapes]);

  const hasLede = text !== undefined && text !== "";
  const hasSlot = children !== undefined && children !== null && children !== false;
  const isSheet = layer && sheet;
  const popup = (
    <section
      className={blockClass(
        "vx-popup",
        `size-${size}`,
        (wide || size === "l") && "wide",
        isSheet && "sheet",
        busy && "busy",
        !closable && "fixed",
        !hasLede && "no-lede",
        !hasSlot && "no-slot",
        actions.length === 0 && "no-actions",
        modifier,
      )}
      ref={dialogRef}
      tabIndex={layer ? -1 : undefined}
      role="dialog"
      aria-modal={layer || undefined}
      aria-labelledby={titleId}
      aria-busy={busy || undefined}
      data-name={dataName}
    >
      <div className="vx-popup__glass" data-name="glass" />
      <div className="vx-popup__tint" data-name="tint" />
      <header className="vx-popup__head" data-name="head">
        <div className="vx-popup__title" id={titleId} data-name="title">
          <Text variant="heading">{title}</Text>
        </div>
        {closable && (
          <div className="vx-popup__close" data-name="close" inert={busy || undefined}>
            <Button
              variant="close"
              icon="glyph_close"
              // Not the same name as a BACK among the actions: it says which popup it leaves.
              ariaLabel={closeTip === undefined ? undefined : `${closeTip}, ${title}`}
              tip={closeTip}
              disabled={busy}
              onPress={() => {
                if (dismisses("close", state)) onClose?.();
              }}
            />
          </div>
        )}
        <span className="vx-ruler" data-name="ruler" />
      </header>
      <div className="vx-popup__body" data-name="body">
        <div className="vx-popup__lede" data-name="lede">
          <Text variant="para" tone="muted">
            {text}
          </Text>
        </div>
        <div className="vx-popup__slot" data-name="slot">
          {children}
        </div>
      </div>
      <footer className="vx-popup__foot" data-name="foot">
        <div className="vx-popup__left" data-name="left" />
        <div className="vx-popup__actions" data-name="actions">
          {actions.map((a) => (
            <Button
              key={a.label}
              label={a.label}
              icon={a.icon}
              variant={a.variant ?? "ghost"}
              busy={a.busy}
              disabled={a.disabled === true || (busy && a.busy !== true)}
              onPress={a.onPress}
            />
          ))}
        </div>
      </footer>
    </section>
  );
  if (!layer) return popup;
  return (
    <div
      className={blockClass("vx-popup-layer", open && "open", shown && "in", isSheet && "sheet")}
      hidden={!open || undefined}
      inert={!open || undefined}
      data-name={`${dataName}-layer`}
    >
      <div
        className="vx-popup-layer__scrim"
        data-name="scrim"
        onClick={() => {
          if (dismisses("scrim", state)) onClose?.();
        }}
      />
      {popup}
    </div>
  );
}

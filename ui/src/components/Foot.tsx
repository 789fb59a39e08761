import { useId, useLayoutEffect, useRef } from "react";
import { Bar, Button, Notice, Text } from "../design";
import { canTakeFocus } from "../design/focus";
import type { LauncherView, ViewKey } from "../phases/view";

// The foot of the screen: the readout (words or the notice plate), the percentage with the main
// keys, and the meter.

function Readout({ view, statusId }: { view: LauncherView; statusId: string }) {
  const ids = useId();
  const plate = view.plate;
  if (plate !== null) {
    // Named by its title; its text and the core's own message are its description.
    const described = [plate.text !== "" && `${ids}-text`, plate.code !== "" && `${ids}-code`];
    return (
      <div
        className="vx-launcher-readout vx-launcher-readout--plate"
        role="status"
        aria-labelledby={`${ids}-title`}
        aria-describedby={described.filter(Boolean).join(" ") || undefined}
        data-name="readout"
      >
        <Notice
          tone={plate.tone}
          title={plate.title}
          text={plate.text}
          titleId={`${ids}-title`}
          textId={`${ids}-text`}
          dataName="plate"
        />
        {plate.code !== "" && (
          <div className="vx-launcher-readout__code" data-name="code">
            <Text variant="caption" tone="dim" id={`${ids}-code`}>
              {plate.code}
            </Text>
          </div>
        )}
      </div>
    );
  }
  return (
    <div className="vx-launcher-readout" role="status" data-name="readout">
      <Text variant="heading" tone={view.ink} dataName="status" id={statusId}>
        {view.status}
      </Text>
      <div className="vx-launcher-readout__detail" data-name="detail">
        <Text variant="para" tone="soft">
          {view.detail}
        </Text>
      </div>
      <Text variant="caption" tone="dim" dataName="versions">
        {view.versions}
      </Text>
    </div>
  );
}

function Key({ item, onPress }: { item: ViewKey; onPress: () => void }) {
  return (
    <div className="vx-launcher-action__key" data-name="key">
      <Button
        label={item.label}
        icon={item.icon ?? undefined}
        variant={item.variant}
        size="l"
        busy={item.busy}
        onPress={onPress}
        dataName={item.id === "pause" ? "pause-key" : "action-key"}
      />
    </div>
  );
}

/** What the foot draws and where its main keys go. */
interface FootProps {
  view: LauncherView;
  onAction: () => void;
  onPauseToggle: () => void;
  /** Raised when the focus belongs on the main key (START REPAIR, which closes its sheet). */
  keyFocus: number;
}

/** The key that takes the focus in the row: the action key rather than CANCEL beside it. */
function mainKey(box: HTMLElement): HTMLElement | undefined {
  const shown = Array.from(box.querySelectorAll<HTMLElement>("button"));
  return shown.find((b) => b.dataset.name === "action-key") ?? shown[0];
}

function Action({ view, onAction, onPauseToggle, keyFocus }: FootProps) {
  const bar = view.bar;
  const row = useRef<HTMLDivElement>(null);
  // The key that had the keyboard focus, while it had it. A key that is replaced takes the focus
  // with it (INSTALL goes, PAUSE turns into CANCEL): the focus then moves on to the new main key.
  const held = useRef<HTMLElement | null>(null);
  const keys = view.keys.map((k) => `${k.id}:${k.label}:${k.busy}`).join("|");
  useLayoutEffect(() => {
    const box = row.current;
    const last = held.current;
    if (box === null || last === null) return;
    const at = document.activeElement;
    // Focus went elsewhere meanwhile (a sheet, a tool, a click beside the keys): it stays there.
    const dropped = at === null || at === document.body;
    if (last.isConnected ? at !== last : !dropped) {
      held.current = null;
      return;
    }
    // The action key rather than CANCEL beside it: a second Enter must not throw the download away.
    const next = mainKey(box);
    if (next !== undefined && canTakeFocus(next)) {
      next.focus({ preventScroll: true });
      held.current = next;
    }
  }, [keys]);
  // Asked for the main key: it takes the focus now, or, while the phase shows none (a repair
  // before its downloads bring PAUSE), the first key that appears does, as when a focused key
  // is replaced.
  const asked = useRef(keyFocus);
  useLayoutEffect(() => {
    const box = row.current;
    if (asked.current === keyFocus || box === null) return;
    asked.current = keyFocus;
    const next = mainKey(box);
    if (next !== undefined && canTakeFocus(next)) {
      next.focus({ preventScroll: true });
      held.current = next;
      return;
    }
    const at = document.activeElement;
    if (at instanceof HTMLElement) at.blur();
    held.current = document.createElement("button");
  }, [keyFocus]);
  return (
    <div
      ref={row}
      className={`vx-launcher-action${bar === null ? " vx-launcher-action--still" : ""}`}
      onFocus={(e) => {
        held.current = e.target;
      }}
      onBlur={(e) => {
        // A key taken out of the page blurs with no element to go to: it is still held.
        const to = e.relatedTarget;
        if (to !== null && !e.currentTarget.contains(to)) held.current = null;
      }}
      data-name="action"
    >
      <div className="vx-launcher-action__pct" data-name="percent">
        <Text variant="display" tone={view.ink}>
          {bar?.pct ?? ""}
        </Text>
      </div>
      {view.keys.map((item, index) => (
        <Key
          key={`${item.id}-${index}`}
          item={item}
          onPress={item.id === "pause" ? onPauseToggle : onAction}
        />
      ))}
    </div>
  );
}

/**
 * The thin bar; without a bar it keeps its place, fully transparent. A progress bar named by the
 * readout's status (on the plate, by its title, which is the status).
 */
function Meter({ view, statusId }: { view: LauncherView; statusId: string }) {
  const bar = view.bar;
  if (bar === null) {
    return (
      <div
        className="vx-launcher-layout__meter vx-launcher-layout__meter--off"
        aria-hidden="true"
        data-name="meter"
      >
        <Bar value={0} size="thin" />
      </div>
    );
  }
  return (
    <div
      className="vx-launcher-layout__meter"
      role="progressbar"
      aria-labelledby={view.plate === null ? statusId : undefined}
      aria-label={view.plate === null ? undefined : view.status}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(bar.value * 100)}
      aria-valuetext={bar.pct}
      data-name="meter"
    >
      <Bar value={bar.value} size="thin" tone={bar.ink} />
    </div>
  );
}

/** The foot: the readout and the main keys in a row, the meter under them. */
export function Foot({ view, onAction, onPauseToggle, keyFocus }: FootProps) {
  const statusId = useId();
  return (
    <div className="vx-launcher-layout__foot" data-name="foot">
      <div className="vx-launcher-layout__row" data-name="row">
        <div className="vx-launcher-layout__readout" data-name="readout-box">
          <Readout view={view} statusId={statusId} />
        </div>
        <div className="vx-launcher-layout__action" data-name="action-box">
          <Action
            view={view}
            onAction={onAction}
            onPauseToggle={onPauseToggle}
            keyFocus={keyFocus}
          />
        </div>
      </div>
      <Meter view={view} statusId={statusId} />
    </div>
  );
}

import type { LauncherView, ViewKey } from "../phases/view";

// The foot of the screen: the readout (words or the notice plate), the percentage with the main
// keys, and the meter. Plain elements; the look comes from the class names.

export function Readout({ view }: { view: LauncherView }) {
  if (view.plate !== null) {
    const plate = view.plate;
    return (
      <div
        className="vx-launcher-readout vx-launcher-readout--plate"
        role="status"
        data-name="readout"
      >
        <div className={`vx-notice vx-notice--${plate.tone}`} data-name="plate">
          <strong data-name="plate-title">{plate.title}</strong>
          <p data-name="plate-text">{plate.text}</p>
        </div>
        {plate.code !== "" && (
          <code className="vx-launcher-readout__code" data-name="plate-code">
            {plate.code}
          </code>
        )}
      </div>
    );
  }
  return (
    <div className="vx-launcher-readout" role="status" data-name="readout">
      <h2 className={`vx-text vx-text--heading vx-text--${view.ink}`} data-name="status">
        {view.status}
      </h2>
      <p className="vx-text vx-text--para vx-text--soft" data-name="detail">
        {view.detail}
      </p>
      <p className="vx-text vx-text--caption vx-text--dim" data-name="versions">
        {view.versions}
      </p>
    </div>
  );
}

function Key({ item, onPress }: { item: ViewKey; onPress: () => void }) {
  return (
    <button
      type="button"
      className={`vx-button vx-button--${item.variant} vx-button--l${item.busy ? " vx-button--busy" : ""}`}
      data-name={item.id === "pause" ? "pause-key" : "action-key"}
      data-icon={item.icon ?? undefined}
      aria-busy={item.busy || undefined}
      aria-disabled={item.busy || undefined}
      // A busy key does nothing.
      onClick={item.busy ? undefined : onPress}
    >
      {item.label}
    </button>
  );
}

export function Action({
  view,
  onAction,
  onPauseToggle,
}: {
  view: LauncherView;
  onAction: () => void;
  onPauseToggle: () => void;
}) {
  return (
    <div
      className={`vx-launcher-action${view.bar === null ? " vx-launcher-action--still" : ""}`}
      data-name="action"
    >
      {view.bar !== null && (
        <span className={`vx-text vx-text--display vx-text--${view.ink}`} data-name="percent">
          {view.bar.pct}
        </span>
      )}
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

export function Meter({ view }: { view: LauncherView }) {
  const bar = view.bar;
  return (
    <div
      className={`vx-launcher-layout__meter${bar === null ? " vx-launcher-layout__meter--off" : ""}`}
      data-name="meter"
    >
      {bar !== null && (
        <div
          className={`vx-bar vx-bar--${bar.ink}`}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(bar.value * 100)}
          aria-valuetext={bar.pct}
          data-name="bar"
        >
          <div className="vx-bar__fill" style={{ width: `${bar.value * 100}%` }} />
        </div>
      )}
    </div>
  );
}

import type { ScreenNote } from "../app/preview";
import type { Translate } from "../i18n/translate";

/** One release: version, a NEW chip on the newest, its date and its change lines. */
export function Release({ note, newest, t }: { note: ScreenNote; newest: boolean; t: Translate }) {
  return (
    <article className="vx-launcher-release" data-name="release">
      <header className="vx-launcher-release__head">
        <span className="vx-chip" data-name="version">
          {note.version}
        </span>
        {newest && (
          <span className="vx-chip vx-chip--accent" data-name="new">
            {t("chrome.new")}
          </span>
        )}
        <time className="vx-text vx-text--caption vx-text--dim" data-name="date">
          {note.date}
        </time>
      </header>
      <ul className="vx-launcher-release__changes">
        {note.changes.map((change, index) => (
          <li key={index} className="vx-text vx-text--para vx-text--soft">
            {change}
          </li>
        ))}
      </ul>
    </article>
  );
}

export function NotesPanel({
  notes,
  open,
  t,
  onAllNotes,
}: {
  notes: ScreenNote[];
  open: boolean;
  t: Translate;
  onAllNotes: () => void;
}) {
  return (
    <section
      className={`vx-panel vx-launcher-notes${open ? "" : " vx-panel--away"}`}
      aria-label={t("chrome.whatsNew")}
      hidden={!open}
      data-name="notes-panel"
    >
      <h2 className="vx-text vx-text--label-m">{t("chrome.whatsNew")}</h2>
      {notes.slice(0, 2).map((note, index) => (
        <Release key={`${note.version}-${index}`} note={note} newest={index === 0} t={t} />
      ))}
      <button type="button" className="vx-button vx-button--quiet" onClick={onAllNotes}>
        {t("chrome.allNotes")}
      </button>
    </section>
  );
}

import type { ScreenNote } from "../app/preview";
import { Button, Chip, Icon, Panel, Text } from "../design";
import type { Translate } from "../i18n/translate";
import { ScrollList } from "./ScrollList";

/** One release: version, a NEW chip on the newest shown, its date and its change lines. */
export function Release({ note, newest, t }: { note: ScreenNote; newest: boolean; t: Translate }) {
  return (
    <article className="vx-launcher-release" data-name="release">
      <div className="vx-launcher-release__head" data-name="head">
        <Chip label={note.version} tone="accent" size="s" dataName="version" />
        <span className="vx-launcher-release__new" hidden={!newest} data-name="new">
          <Chip label={t("chrome.new")} tone="accent" kind="fill" size="s" />
        </span>
        <Text variant="caption" tone="dim" dataName="date">
          {note.date}
        </Text>
      </div>
      {note.changes.map((change, index) => (
        <div key={index} className="vx-launcher-release__line" data-name="line">
          <span className="vx-launcher-release__bullet" data-name="bullet">
            <Icon name="dot_diamond" size="xs" tint="dim" />
          </span>
          <span className="vx-launcher-release__text" data-name="change">
            <Text variant="para" tone="soft">
              {change}
            </Text>
          </span>
        </div>
      ))}
    </article>
  );
}

/** The WHAT'S NEW panel: the first two releases and the way to all of them. */
export function NotesPanel({
  notes,
  open,
  t,
  onAllNotes,
}: {
  notes: readonly ScreenNote[];
  open: boolean;
  t: Translate;
  onAllNotes: () => void;
}) {
  return (
    <Panel
      icon="glyph_sparkles"
      title={t("chrome.whatsNew")}
      closable={false}
      pad="flush"
      away={!open}
      dataName="notes-panel"
    >
      <div className="vx-launcher-notes" data-name="notes">
        <ScrollList
          name={t("chrome.whatsNew")}
          resetKey={open}
          className="vx-launcher-notes__list"
          dataName="list"
        >
          {notes.slice(0, 2).map((note, index) => (
            <div key={`${note.version}-${index}`} className="vx-launcher-notes__row">
              <Release note={note} newest={index === 0} t={t} />
            </div>
          ))}
        </ScrollList>
        <div className="vx-launcher-notes__foot" data-name="foot">
          <Button
            label={t("chrome.allNotes")}
            variant="quiet"
            size="s"
            wide
            onPress={onAllNotes}
            dataName="all-notes"
          />
        </div>
      </div>
    </Panel>
  );
}

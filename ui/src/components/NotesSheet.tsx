import { Popup } from "../design";
import { Release } from "./Notes";
import { ScrollList } from "./ScrollList";
import { sheetFrame, type SheetProps } from "./sheet";

/** All patch notes, newest first. */
export function NotesSheet(shown: SheetProps) {
  const { model, open } = shown;
  const t = model.t;
  const { frame, back } = sheetFrame(shown, "notes");
  return (
    <Popup {...frame} sheet actions={[back]}>
      <ScrollList
        name={t("sheet.notes.title")}
        resetKey={open}
        className="vx-launcher-notes-sheet"
        dataName="notes"
      >
        {(model.notes ?? []).map((item, index) => (
          <Release key={`${item.version}-${index}`} note={item} newest={index === 0} t={t} />
        ))}
      </ScrollList>
    </Popup>
  );
}

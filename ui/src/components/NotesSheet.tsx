import type { ScreenModel } from "../app/screen";
import { Popup } from "../design";
import { Release } from "./Notes";
import { ScrollList } from "./ScrollList";

/** All patch notes, newest first. */
export function NotesSheet({
  model,
  open,
  onClose,
}: {
  model: ScreenModel;
  open: boolean;
  onClose: () => void;
}) {
  const t = model.t;
  const back = t("action.back");
  return (
    <Popup
      layer
      sheet
      open={open}
      title={t("sheet.notes.title")}
      text={t("sheet.notes.lede")}
      closeTip={back}
      onClose={onClose}
      actions={[{ label: back, onPress: onClose }]}
      dataName="notes-sheet"
    >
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

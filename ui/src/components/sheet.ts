import type { ScreenModel } from "../app/screen";
import type { SheetId } from "../app/useSheets";
import type { TextKey } from "../i18n/translate";

/** What the screen gives every sheet. */
export interface SheetProps {
  model: ScreenModel;
  open: boolean;
  onClose: () => void;
}

/**
 * What every sheet's popup shares: a layer over the screen with its title and lede, named
 * "<id>-sheet", closed by its close control, the scrim and the BACK action `back`.
 */
export function sheetFrame({ model: { t }, open, onClose }: SheetProps, id: SheetId) {
  const label = t("action.back");
  const title: TextKey = `sheet.${id}.title`;
  const lede: TextKey = `sheet.${id}.lede`;
  return {
    frame: {
      layer: true,
      open,
      title: t(title),
      text: t(lede),
      closeTip: label,
      onClose,
      dataName: `${id}-sheet`,
    },
    back: { label, onPress: onClose },
  };
}

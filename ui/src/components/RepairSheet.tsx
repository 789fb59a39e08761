import type { ScreenModel } from "../app/screen";
import { Popup, SetRow } from "../design";
import type { TextKey } from "../i18n/translate";
import { Value } from "./Value";

const repairRows = ["rehashed", "seconds", "dataSafe", "networkUse"] as const;

/** Repair: what a repair does, and the key that starts one. */
export function RepairSheet({
  model,
  open,
  onClose,
  onStartRepair,
}: {
  model: ScreenModel;
  open: boolean;
  onClose: () => void;
  onStartRepair: () => void;
}) {
  const t = model.t;
  const text = (key: TextKey) => t(key);
  const back = t("action.back");
  return (
    <Popup
      layer
      size="l"
      open={open}
      title={t("sheet.repair.title")}
      text={t("sheet.repair.lede")}
      closeTip={back}
      onClose={onClose}
      actions={[
        { label: back, onPress: onClose },
        {
          label: t("chrome.startRepair"),
          variant: "fill",
          onPress: onStartRepair,
          // The sheet stays open and readable when the screen locks, but cannot start a repair.
          disabled: model.view.locked,
        },
      ]}
      dataName="repair-sheet"
    >
      {repairRows.map((id, index) => (
        <SetRow
          key={id}
          id={id}
          first={index === 0}
          label={text(`row.${id}.label`)}
          hint={text(`row.${id}.detail`)}
          control={<Value text={text(`row.${id}.value`)} />}
        />
      ))}
    </Popup>
  );
}

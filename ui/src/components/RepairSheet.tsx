import { Popup } from "../design";
import type { TextKey } from "../i18n/translate";
import { sheetFrame, type SheetProps } from "./sheet";
import { InfoRow } from "./Value";

const repairRows = ["rehashed", "seconds", "dataSafe", "networkUse"] as const;

/** Repair: what a repair does, and the key that starts one. */
export function RepairSheet({
  onStartRepair,
  ...shown
}: SheetProps & { onStartRepair: () => void }) {
  const { model } = shown;
  const text = (key: TextKey) => model.t(key);
  const { frame, back } = sheetFrame(shown, "repair");
  return (
    <Popup
      {...frame}
      size="l"
      actions={[
        back,
        {
          label: model.t("chrome.startRepair"),
          variant: "fill",
          onPress: onStartRepair,
          // The sheet stays open and readable when the screen locks, but cannot start a repair.
          disabled: model.view.locked,
        },
      ]}
    >
      {repairRows.map((id, index) => (
        <InfoRow
          key={id}
          id={id}
          first={index === 0}
          value={text(`row.${id}.value`)}
          t={model.t}
        />
      ))}
    </Popup>
  );
}

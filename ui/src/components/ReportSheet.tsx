import type { ScreenModel } from "../app/screen";
import type { ReportFlow } from "../app/useReport";
import { Field, Notice, Popup, SetRow, Text } from "../design";
import { ScrollList } from "./ScrollList";
import { Value } from "./Value";

/** Report a problem: what the report holds, the note, and the outcome of collecting it. */
export function ReportSheet({
  model,
  open,
  onClose,
  report: { state: report, note, setNote, create },
}: {
  model: ScreenModel;
  open: boolean;
  onClose: () => void;
  report: ReportFlow;
}) {
  const t = model.t;
  const back = t("action.back");
  return (
    <Popup
      layer
      sheet
      size="l"
      open={open}
      modifier="report"
      title={t("sheet.report.title")}
      text={t("sheet.report.lede")}
      closeTip={back}
      onClose={onClose}
      actions={[
        { label: back, onPress: onClose },
        {
          label: t("report.collect"),
          variant: "fill",
          busy: report.phase === "collecting",
          onPress: create,
        },
      ]}
      dataName="report-sheet"
    >
      {/* The outcome comes under the note, beside the key that asked for it, and the list
          rests at its end while it shows: outcome and note fit in the sheet together, and
          the rows above move under the top fade. */}
      <ScrollList
        name={t("sheet.report.title")}
        resetKey={`${open}-${report.phase}`}
        rest={report.phase === "done" || report.phase === "failed" ? "end" : "top"}
        className="vx-launcher-report"
        dataName="report"
      >
        <div className="vx-launcher-report__rows" data-name="rows">
          <SetRow
            id="launcherLog"
            first
            label={t("row.launcherLog.label")}
            hint={t("row.launcherLog.detail")}
            control={<Value text={t("row.launcherLog.value")} />}
          />
          <SetRow
            id="gameLog"
            label={t("row.gameLog.label")}
            hint={t("row.gameLog.detail")}
            control={<Value text={t("row.gameLog.value")} />}
          />
          <SetRow
            id="installManifest"
            label={t("row.installManifest.label")}
            hint={t("row.installManifest.detail")}
            control={<Value text={t("row.attached.value")} />}
          />
          <SetRow
            id="buildId"
            label={t("row.buildId.label")}
            hint={t("row.buildId.detail")}
            control={<Value text={model.buildId} mono />}
          />
          <SetRow
            id="systemInfo"
            label={t("row.systemInfo.label")}
            hint={t("row.systemInfo.detail")}
            control={<Value text={t("row.attached.value")} />}
          />
        </div>
        <div className="vx-launcher-report__note" data-name="note">
          <Field
            multiline
            label={t("row.addNote.label")}
            help={t("row.addNote.value")}
            placeholder={t("report.note.placeholder")}
            value={note}
            onChange={setNote}
          />
        </div>
        <div
          className="vx-launcher-report__outcome"
          hidden={report.phase !== "done" && report.phase !== "failed"}
          role="status"
          data-name="outcome"
        >
          <Notice
            tone={report.phase === "failed" ? "err" : "ok"}
            text={report.phase === "done" || report.phase === "failed" ? report.text : ""}
          />
          <div
            className="vx-launcher-report__path"
            hidden={report.phase !== "done"}
            data-name="path"
          >
            <Text variant="caption" tone="dim">
              {report.phase === "done" ? report.path : ""}
            </Text>
          </div>
        </div>
      </ScrollList>
    </Popup>
  );
}

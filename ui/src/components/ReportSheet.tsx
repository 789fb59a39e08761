import type { ReportFlow } from "../app/useReport";
import { Field, Notice, Popup, Text } from "../design";
import { ScrollList } from "./ScrollList";
import { sheetFrame, type SheetProps } from "./sheet";
import { InfoRow } from "./Value";

// What the report holds, each with its value: a text, or (null) the installed build's id.
const reportRows = [
  ["launcherLog", "row.launcherLog.value"],
  ["gameLog", "row.gameLog.value"],
  ["installManifest", "row.attached.value"],
  ["buildId", null],
  ["systemInfo", "row.attached.value"],
] as const;

/** Report a problem: what the report holds, the note, and the outcome of collecting it. */
export function ReportSheet({
  report: { state: report, note, setNote, create },
  ...shown
}: SheetProps & { report: ReportFlow }) {
  const { model, open } = shown;
  const t = model.t;
  const { frame, back } = sheetFrame(shown, "report");
  return (
    <Popup
      {...frame}
      sheet
      size="l"
      modifier="report"
      actions={[
        back,
        {
          label: t("report.collect"),
          variant: "fill",
          busy: report.phase === "collecting",
          onPress: create,
        },
      ]}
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
          {reportRows.map(([id, value], index) => (
            <InfoRow
              key={id}
              id={id}
              first={index === 0}
              value={value === null ? model.buildId : t(value)}
              mono={value === null}
              t={t}
            />
          ))}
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

import { useId } from "react";
import type { ScreenModel } from "../app/screen";
import type { LogFolderFlow } from "../app/useLogFolder";
import type { ReportFlow } from "../app/useReport";
import type { SheetId } from "../app/useSheets";
import { Button, Field, Notice, Popup, Select, SetRow, Text } from "../design";
import { locales, type Locale, type TextKey } from "../i18n/translate";
import { Release } from "./Notes";
import { ScrollList } from "./ScrollList";

function Value({ text, mono = false }: { text: string; mono?: boolean }) {
  return (
    <span className="vx-launcher-value" data-name="value">
      <Text variant={mono ? "mono" : "small"} tone="soft">
        {text}
      </Text>
    </span>
  );
}

const repairRows = ["rehashed", "seconds", "dataSafe", "networkUse"] as const;

/**
 * The four sheets, in the order settings, repair, report, patch notes. Each exists for the page's
 * whole life and is only shown or hidden, so what was typed or answered survives closing it.
 */
export function Sheets({
  model,
  open,
  onClose,
  onLocaleChange,
  onStartRepair,
  logFolder,
  report: { state: report, note, setNote, create },
}: {
  model: ScreenModel;
  open: SheetId | null;
  onClose: () => void;
  onLocaleChange: (locale: Locale) => void;
  onStartRepair: () => void;
  logFolder: LogFolderFlow;
  report: ReportFlow;
}) {
  const t = model.t;
  const text = (key: TextKey) => t(key);
  const back = t("action.back");
  const close = { label: back, onPress: onClose };
  const languageLabel = useId();

  return (
    <>
      <Popup
        layer
        size="l"
        open={open === "settings"}
        title={t("sheet.settings.title")}
        text={t("sheet.settings.lede")}
        closeTip={back}
        onClose={onClose}
        actions={[close]}
        dataName="settings-sheet"
      >
        <SetRow
          id="language"
          first
          label={t("settings.language")}
          labelId={languageLabel}
          hint={t("settings.languageDetail")}
          control={
            <div className="vx-launcher-settings__lang">
              <Select
                bare
                label={t("settings.language")}
                labelledBy={languageLabel}
                options={locales}
                value={model.locale}
                onChange={(id) => onLocaleChange(id as Locale)}
                dataName="language"
              />
            </div>
          }
        />
        <SetRow
          id="installLocation"
          label={t("row.installLocation.label")}
          hint={t("row.installLocation.detail")}
          control={
            <span className="vx-launcher-settings__path" data-name="value">
              <Text variant="mono" tone="soft">
                {model.installRoot}
              </Text>
            </span>
          }
        />
        <SetRow
          id="releaseChannel"
          label={t("row.releaseChannel.label")}
          hint={t("row.releaseChannel.detail")}
          control={<Value text={model.channel} />}
        />
        <SetRow
          id="openLogs"
          label={t("row.openLogs.label")}
          hint={t("row.openLogs.detail")}
          status={logFolder.error === null ? undefined : { tone: "hostile", text: logFolder.error }}
          control={
            <Button
              label={t("row.openLogs.value")}
              ariaLabel={t("row.openLogs.name")}
              size="s"
              disabled={logFolder.open === undefined}
              onPress={logFolder.open}
              dataName="reveal"
            />
          }
        />
        <SetRow
          id="launcherVersion"
          label={t("row.launcherVersion.label")}
          hint={t("row.launcherVersion.detail")}
          control={<Value text={model.launcherVersion ?? ""} mono />}
        />
      </Popup>

      <Popup
        layer
        size="l"
        open={open === "repair"}
        title={t("sheet.repair.title")}
        text={t("sheet.repair.lede")}
        closeTip={back}
        onClose={onClose}
        actions={[
          close,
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

      <Popup
        layer
        sheet
        size="l"
        open={open === "report"}
        modifier="report"
        title={t("sheet.report.title")}
        text={t("sheet.report.lede")}
        closeTip={back}
        onClose={onClose}
        actions={[
          close,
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
          resetKey={`${open === "report"}-${report.phase}`}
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

      <Popup
        layer
        sheet
        open={open === "notes"}
        title={t("sheet.notes.title")}
        text={t("sheet.notes.lede")}
        closeTip={back}
        onClose={onClose}
        actions={[close]}
        dataName="notes-sheet"
      >
        <ScrollList
          name={t("sheet.notes.title")}
          resetKey={open === "notes"}
          className="vx-launcher-notes-sheet"
          dataName="notes"
        >
          {(model.notes ?? []).map((item, index) => (
            <Release key={`${item.version}-${index}`} note={item} newest={index === 0} t={t} />
          ))}
        </ScrollList>
      </Popup>
    </>
  );
}

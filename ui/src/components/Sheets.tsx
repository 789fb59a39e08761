import type { ScreenModel } from "../app/screen";
import type { LogFolderFlow } from "../app/useLogFolder";
import type { ReportFlow } from "../app/useReport";
import type { SheetId } from "../app/useSheets";
import type { Locale } from "../i18n/translate";
import { NotesSheet } from "./NotesSheet";
import { RepairSheet } from "./RepairSheet";
import { ReportSheet } from "./ReportSheet";
import { SettingsSheet } from "./SettingsSheet";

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
  report,
}: {
  model: ScreenModel;
  open: SheetId | null;
  onClose: () => void;
  onLocaleChange: (locale: Locale) => void;
  onStartRepair: () => void;
  logFolder: LogFolderFlow;
  report: ReportFlow;
}) {
  const shown = { model, onClose };
  return (
    <>
      <SettingsSheet
        {...shown}
        open={open === "settings"}
        onLocaleChange={onLocaleChange}
        logFolder={logFolder}
      />
      <RepairSheet {...shown} open={open === "repair"} onStartRepair={onStartRepair} />
      <ReportSheet {...shown} open={open === "report"} report={report} />
      <NotesSheet {...shown} open={open === "notes"} />
    </>
  );
}

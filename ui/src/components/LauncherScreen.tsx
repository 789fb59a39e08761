import { useCallback, useEffect, useRef, useState } from "react";
import { errorMessage } from "../api/commands";
import type { ScreenModel } from "../app/screen";
import { Action, Meter, Readout } from "./Foot";
import type { ScreenHandlers } from "./handlers";
import { NotesPanel } from "./Notes";
import { Sheets, type ReportState, type SheetId } from "./Sheets";

const serverLabels = {
  online: "chrome.serversOnline",
  maintenance: "chrome.serversMaintenance",
  unknown: "chrome.serversUnknown",
} as const;

/**
 * The one screen. It keeps only the state of its panel and sheets; everything else comes from
 * the model and goes back through the handlers.
 */
export function LauncherScreen({
  model,
  handlers,
}: {
  model: ScreenModel;
  handlers: ScreenHandlers;
}) {
  const { t, view } = model;
  const [sheet, setSheet] = useState<SheetId | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [report, setReport] = useState<ReportState>({ phase: "idle" });
  const [note, setNote] = useState("");
  const [logError, setLogError] = useState<string | null>(null);
  const hasNotes = model.notes !== null && model.notes.length > 0;
  // The report's outcome is worded in the language current when the answer arrives.
  const latestT = useRef(t);
  useEffect(() => {
    latestT.current = t;
  });

  const openSheet = (id: SheetId) => {
    setSheet(id);
    setPanelOpen(false);
  };
  const closeSheet = useCallback(() => setSheet(null), []);

  const toggleNotes = () => {
    setSheet(null);
    setPanelOpen((open) => !open);
    handlers.onNotesSeen();
  };

  const createReport = () => {
    if (report.phase === "collecting") return;
    setReport({ phase: "collecting" });
    handlers.onReport(note).then(
      (path) => setReport({ phase: "done", text: latestT.current("report.done"), path }),
      (e) =>
        setReport({
          phase: "failed",
          text: latestT.current("report.failed", { error: errorMessage(e) }),
        }),
    );
  };

  const onOpenLogs = handlers.onOpenLogs;
  const openLogs =
    onOpenLogs === undefined
      ? undefined
      : () => {
          setLogError(null);
          onOpenLogs().catch((e) => setLogError(errorMessage(e)));
        };

  return (
    <main className="vx-root vx-launcher" aria-label={t("chrome.windowLabel")} data-name="launcher">
      <div className="vx-launcher-frame" data-name="frame">
        <div className="vx-launcher-layout" data-name="layout">
          <div className="vx-launcher-layout__top" data-name="top">
            <div className="vx-launcher-server" role="status" data-name="server">
              <span className={`vx-launcher-server__dot vx-launcher-server__dot--${view.server}`} />
              <span className="vx-text vx-text--caption vx-text--soft">
                {t(serverLabels[view.server])}
              </span>
            </div>
            <nav className="vx-launcher-tools" data-name="tools">
              {hasNotes && (
                <button
                  type="button"
                  aria-pressed={panelOpen}
                  onClick={toggleNotes}
                  data-name="whats-new"
                >
                  {t("chrome.whatsNew")}
                  {model.unread && <span className="vx-badge"> {t("chrome.new")}</span>}
                </button>
              )}
              <button type="button" onClick={handlers.onWiki} data-name="wiki">
                {t("action.wiki")}
              </button>
              <button
                type="button"
                disabled={view.locked}
                onClick={() => openSheet("repair")}
                data-name="repair"
              >
                {t("action.repair")}
              </button>
              <button
                type="button"
                disabled={view.locked}
                onClick={() => openSheet("settings")}
                data-name="settings"
              >
                {t("action.settings")}
              </button>
              <button type="button" onClick={() => openSheet("report")} data-name="report">
                {t("action.report")}
              </button>
            </nav>
          </div>

          <div
            className="vx-launcher-layout__lockup vx-boot-lockup"
            aria-hidden="true"
            data-name="lockup"
          >
            <p className="vx-text vx-text--label vx-text--accent">
              {t("chrome.credit")}
              {model.channelTag !== null && <span className="vx-chip"> {model.channelTag}</span>}
            </p>
            <p className="vx-text vx-text--heading">{t("chrome.tagline")}</p>
          </div>

          <div className="vx-launcher-layout__notes" data-name="notes">
            {hasNotes && (
              <NotesPanel
                notes={model.notes!}
                open={panelOpen}
                t={t}
                onAllNotes={() => openSheet("notes")}
              />
            )}
          </div>

          <div className="vx-launcher-layout__foot" data-name="foot">
            <div className="vx-launcher-layout__readout">
              <Readout view={view} />
            </div>
            <div className="vx-launcher-layout__action">
              <Action
                view={view}
                onAction={handlers.onAction}
                onPauseToggle={handlers.onPauseToggle}
              />
            </div>
            <Meter view={view} />
          </div>
        </div>

        <Sheets
          model={model}
          open={sheet}
          onClose={closeSheet}
          onLocaleChange={handlers.onLocaleChange}
          onStartRepair={() => {
            setSheet(null);
            handlers.onRepair();
          }}
          onOpenLogs={openLogs}
          logError={logError}
          report={report}
          note={note}
          onNote={setNote}
          onCreateReport={createReport}
        />

        <div className="vx-launcher__toast" data-name="toast-box" data-pick="none">
          {model.toast !== null && (
            <div className="vx-toast vx-toast--err" role="alert" data-name="toast">
              <strong className="vx-text vx-text--title">{model.toast.title}</strong>
              <code className="vx-text vx-text--caption vx-text--dim">{model.toast.code}</code>
            </div>
          )}
        </div>

        <p className="vx-text vx-text--caption vx-text--dim" data-name="stamp">
          {model.launcherVersion === null
            ? ""
            : t("chrome.stamp", { version: model.launcherVersion })}
        </p>
      </div>
    </main>
  );
}

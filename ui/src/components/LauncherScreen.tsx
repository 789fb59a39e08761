import "../design/tokens.css";
import "./launcher.css";
import { useRef, useState } from "react";
import type { ScreenModel } from "../app/screen";
import { useLogFolder } from "../app/useLogFolder";
import { useReport } from "../app/useReport";
import { useSheets } from "../app/useSheets";
import { Icon, Image, Text, Toast } from "../design";
import { art } from "./art";
import { Foot } from "./Foot";
import type { ScreenHandlers } from "./handlers";
import { Lockup } from "./Lockup";
import { NotesPanel } from "./Notes";
import { Sheets } from "./Sheets";
import { TopBar } from "./TopBar";

const corners = ["tl", "tr", "bl", "br"] as const;

/**
 * The one screen: the frame with the top bar, the lockup, the notes panel and the foot, and the
 * sheets over them. Which sheet is open and what the report and Reveal are doing come from the
 * hooks beside the controller; everything else from the model, and it goes back through the
 * handlers.
 */
export function LauncherScreen({
  model,
  handlers,
}: {
  model: ScreenModel;
  handlers: ScreenHandlers;
}) {
  const { t, view } = model;
  const rootRef = useRef<HTMLElement>(null);
  const sheets = useSheets(rootRef);
  const [keyFocus, setKeyFocus] = useState(0);
  const report = useReport(handlers.onReport, t);
  const logFolder = useLogFolder(handlers.onOpenLogs);
  const notes = model.notes !== null && model.notes.length > 0 ? model.notes : null;

  const toggleNotes = () => {
    sheets.togglePanel();
    handlers.onNotesSeen();
  };

  const panelShown = sheets.panelOpen && notes !== null;

  return (
    <main
      ref={rootRef}
      className="vx-root vx-launcher"
      aria-label={t("chrome.windowLabel")}
      data-name="launcher"
    >
      <div className="vx-launcher-frame" data-name="frame">
        <div className="vx-launcher-frame__art" data-name="art">
          <Image src={art.background} />
        </div>
        <div className="vx-launcher-frame__veil" data-name="veil" />
        <div className="vx-launcher-frame__corners" data-name="corners">
          {corners.map((c) => (
            <span key={c} className={`vx-launcher-corner vx-launcher-corner--${c}`}>
              <Icon name={`corner_${c}`} tint="accent-dim" size="fill" />
            </span>
          ))}
          <div className="vx-launcher-stamp">
            <Text variant="caption" tone="dim" dataName="stamp">
              {model.launcherVersion === null
                ? ""
                : t("chrome.stamp", { version: model.launcherVersion })}
            </Text>
          </div>
        </div>

        <div className="vx-launcher-frame__content" data-name="content">
          {/* While a sheet is open, no key, click or assistive technology reaches the screen. */}
          <div className="vx-launcher-layout" inert={sheets.open !== null} data-name="layout">
            <TopBar
              model={model}
              hasNotes={notes !== null}
              panelShown={panelShown}
              onToggleNotes={toggleNotes}
              onWiki={handlers.onWiki}
              onOpenSheet={sheets.openSheet}
            />
            <Lockup t={t} channelTag={model.channelTag} />

            <div
              className="vx-launcher-layout__notes"
              data-pick={panelShown ? undefined : "none"}
              aria-hidden={panelShown ? undefined : true}
              inert={!panelShown}
              data-name="notes-box"
            >
              {notes !== null && (
                <NotesPanel
                  notes={notes}
                  open={panelShown}
                  t={t}
                  onAllNotes={() => sheets.openSheet("notes", "all-notes")}
                />
              )}
            </div>

            <Foot
              view={view}
              onAction={handlers.onAction}
              onPauseToggle={handlers.onPauseToggle}
              keyFocus={keyFocus}
            />
          </div>

          <Sheets
            model={model}
            open={sheets.open}
            onClose={sheets.closeSheet}
            onLocaleChange={handlers.onLocaleChange}
            onStartRepair={() => {
              // REPAIR is disabled once the repair runs: the focus goes to the main key, as after
              // the other keys that change the phase.
              sheets.closeSheetLeavingFocus();
              setKeyFocus((n) => n + 1);
              handlers.onRepair();
            }}
            logFolder={logFolder}
            report={report}
          />

          <div className="vx-launcher__toast" data-pick="none" data-name="toast-box">
            <Toast
              alert
              tone="err"
              shown={model.toast !== null}
              label={model.toast?.title ?? ""}
              code={model.toast?.code ?? ""}
            />
          </div>
        </div>
      </div>
    </main>
  );
}

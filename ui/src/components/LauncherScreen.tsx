import "../design/tokens.css";
import "./launcher.css";
import { useId, useRef } from "react";
import type { ScreenModel } from "../app/screen";
import { useLogFolder } from "../app/useLogFolder";
import { useReport } from "../app/useReport";
import { useSheets } from "../app/useSheets";
import { Button, Chip, Icon, Image, Text, Toast, type IconName } from "../design";
import type { TextKey } from "../i18n/translate";
import { art } from "./art";
import { Action, Meter, Readout } from "./Foot";
import type { ScreenHandlers } from "./handlers";
import { NotesPanel } from "./Notes";
import { Sheets } from "./Sheets";

const serverLabels: Record<string, TextKey> = {
  online: "chrome.serversOnline",
  maintenance: "chrome.serversMaintenance",
  unknown: "chrome.serversUnknown",
};

const corners = ["tl", "tr", "bl", "br"] as const;

interface Tool {
  name: string;
  /** The box's class: WHAT'S NEW sits in its own, without the tools' spacing. */
  box?: "news" | "tool";
  hidden?: boolean;
  icon: IconName;
  label: TextKey;
  active?: boolean;
  expanded?: boolean;
  badge?: string | undefined;
  disabled?: boolean;
  onPress: () => void;
}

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
  const rootRef = useRef<HTMLElement>(null);
  const sheets = useSheets(rootRef);
  const report = useReport(handlers.onReport, t);
  const logFolder = useLogFolder(handlers.onOpenLogs);
  const notes = model.notes !== null && model.notes.length > 0 ? model.notes : null;
  const statusId = useId();
  const { openSheet } = sheets;

  const toggleNotes = () => {
    sheets.togglePanel();
    handlers.onNotesSeen();
  };

  const panelShown = sheets.panelOpen && notes !== null;

  // The tools of the top bar, in their order; the name is each one's data-name.
  const tools: Tool[] = [
    {
      name: "whats-new",
      box: "news",
      hidden: notes === null,
      icon: "glyph_sparkles",
      label: "chrome.whatsNew",
      active: panelShown,
      expanded: panelShown,
      badge: model.unread ? t("chrome.new") : undefined,
      onPress: toggleNotes,
    },
    { name: "wiki", icon: "glyph_layers", label: "action.wiki", onPress: handlers.onWiki },
    {
      name: "repair",
      icon: "glyph_shield_check",
      label: "action.repair",
      disabled: view.locked,
      onPress: () => openSheet("repair", "repair"),
    },
    {
      name: "settings",
      icon: "glyph_settings",
      label: "action.settings",
      disabled: view.locked,
      onPress: () => openSheet("settings", "settings"),
    },
    {
      name: "report",
      icon: "glyph_clipboard",
      label: "action.report",
      onPress: () => openSheet("report", "report"),
    },
  ];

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
            <div className="vx-launcher-layout__top" data-name="top">
              <div className="vx-launcher-server" role="status" data-name="server">
                <span
                  className={`vx-launcher-server__dot vx-launcher-server__dot--${view.server}`}
                  data-name="dot"
                />
                <Text variant="caption" tone="soft">
                  {t(serverLabels[view.server]!)}
                </Text>
              </div>
              <div className="vx-launcher-layout__gap" />
              <nav className="vx-launcher-tools" data-name="tools">
                {tools.map(({ name, box = "tool", hidden, label, ...button }) => (
                  <div key={name} className={`vx-launcher-tools__${box}`} hidden={hidden}>
                    <Button {...button} label={t(label)} variant="quiet" size="s" dataName={name} />
                  </div>
                ))}
              </nav>
            </div>

            <div className="vx-launcher-layout__lockup" data-name="lockup-box">
              <div className="vx-boot-lockup" aria-hidden="true" data-name="lockup">
                <div className="vx-boot-lockup__credit" data-name="credit">
                  <Text variant="label" tone="accent" drawn>
                    {t("chrome.credit")}
                  </Text>
                  <span className="vx-boot-lockup__tag" hidden={model.channelTag === null}>
                    <Chip
                      label={model.channelTag ?? ""}
                      tone="accent"
                      size="s"
                      drawn
                      dataName="tag"
                    />
                  </span>
                </div>
                <div className="vx-boot-lockup__logo" data-name="logo">
                  <Image src={art.logo} />
                </div>
                <div className="vx-boot-lockup__rule" data-name="rule" />
                <Text variant="heading" dataName="tagline" drawn>
                  {t("chrome.tagline")}
                </Text>
              </div>
            </div>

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
                  onAllNotes={() => openSheet("notes", "all-notes")}
                />
              )}
            </div>

            <div className="vx-launcher-layout__foot" data-name="foot">
              <div className="vx-launcher-layout__row" data-name="row">
                <div className="vx-launcher-layout__readout" data-name="readout-box">
                  <Readout view={view} statusId={statusId} />
                </div>
                <div className="vx-launcher-layout__action" data-name="action-box">
                  <Action
                    view={view}
                    onAction={handlers.onAction}
                    onPauseToggle={handlers.onPauseToggle}
                  />
                </div>
              </div>
              <Meter view={view} statusId={statusId} />
            </div>
          </div>

          <Sheets
            model={model}
            open={sheets.open}
            onClose={sheets.closeSheet}
            onLocaleChange={handlers.onLocaleChange}
            onStartRepair={() => {
              // REPAIR is disabled once the repair runs.
              sheets.closeSheetToFallback();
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

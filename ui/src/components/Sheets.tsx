import { useEffect, useId, type ReactNode } from "react";
import type { ScreenModel } from "../app/screen";
import { locales, type Locale, type TextKey, type Translate } from "../i18n/translate";
import { Release } from "./Notes";

export type SheetId = "settings" | "repair" | "report" | "notes";

export type ReportState =
  | { phase: "idle" | "collecting" }
  | { phase: "done"; text: string; path: string }
  | { phase: "failed"; text: string };

interface SheetAction {
  label: string;
  onPress: () => void;
  busy?: boolean;
  disabled?: boolean;
  name: string;
}

/** A dialog that exists for the page's whole life and is only shown or hidden. */
function Sheet({
  name,
  open,
  title,
  lede,
  t,
  onClose,
  actions = [],
  children,
}: {
  name: SheetId;
  open: boolean;
  title: string;
  lede: string;
  t: Translate;
  onClose: () => void;
  actions?: SheetAction[];
  children: ReactNode;
}) {
  const titleId = useId();
  const busy = actions.some((a) => a.busy === true);
  useEffect(() => {
    if (!open || busy) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open, busy, onClose]);
  return (
    <div className="vx-popup-layer" hidden={!open} data-name={`${name}-layer`}>
      <div
        className="vx-popup-layer__scrim"
        data-name="scrim"
        onClick={busy ? undefined : onClose}
      />
      <section
        className={`vx-popup${name === "notes" || name === "report" ? " vx-popup--sheet" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-name={`${name}-sheet`}
      >
        <header className="vx-popup__head">
          <h2 id={titleId} className="vx-text vx-text--heading">
            {title}
          </h2>
          <button
            type="button"
            className="vx-button vx-button--close"
            aria-label={t("action.back")}
            title={t("action.back")}
            disabled={busy}
            onClick={onClose}
          >
            ×
          </button>
        </header>
        <div className="vx-popup__body">
          <p className="vx-text vx-text--para vx-text--muted">{lede}</p>
          {children}
        </div>
        <footer className="vx-popup__foot">
          <button
            type="button"
            className="vx-button vx-button--ghost"
            disabled={busy}
            onClick={onClose}
          >
            {t("action.back")}
          </button>
          {actions.map((action) => (
            <button
              key={action.name}
              type="button"
              className="vx-button vx-button--fill"
              data-name={action.name}
              aria-busy={action.busy || undefined}
              disabled={action.disabled === true || (busy && action.busy !== true)}
              onClick={action.busy ? undefined : action.onPress}
            >
              {action.label}
            </button>
          ))}
        </footer>
      </section>
    </div>
  );
}

function Row({
  label,
  hint,
  value,
  hostile = false,
}: {
  label: string;
  hint: string;
  value: ReactNode;
  hostile?: boolean;
}) {
  return (
    <div className="vx-set-row" data-name="row">
      <div className="vx-set-row__text">
        <span className="vx-text vx-text--name">{label}</span>
        <span className={`vx-text vx-text--para vx-text--${hostile ? "hostile" : "muted"}`}>
          {hint}
        </span>
      </div>
      <div className="vx-set-row__control">{value}</div>
    </div>
  );
}

const repairRows = ["rehashed", "seconds", "dataSafe", "networkUse"] as const;

export function Sheets({
  model,
  open,
  onClose,
  onLocaleChange,
  onStartRepair,
  onOpenLogs,
  logError,
  report,
  note,
  onNote,
  onCreateReport,
}: {
  model: ScreenModel;
  open: SheetId | null;
  onClose: () => void;
  onLocaleChange: (locale: Locale) => void;
  onStartRepair: () => void;
  onOpenLogs: (() => void) | undefined;
  logError: string | null;
  report: ReportState;
  note: string;
  onNote: (note: string) => void;
  onCreateReport: () => void;
}) {
  const t = model.t;
  const text = (key: TextKey) => t(key);
  return (
    <>
      <Sheet
        name="settings"
        open={open === "settings"}
        title={t("sheet.settings.title")}
        lede={t("sheet.settings.lede")}
        t={t}
        onClose={onClose}
      >
        <Row
          label={t("settings.language")}
          hint={t("settings.languageDetail")}
          value={
            <select
              aria-label={t("settings.language")}
              value={model.locale}
              onChange={(event) => onLocaleChange(event.target.value as Locale)}
            >
              {locales.map((locale) => (
                <option key={locale.id} value={locale.id}>
                  {locale.label}
                </option>
              ))}
            </select>
          }
        />
        <Row
          label={t("row.installLocation.label")}
          hint={t("row.installLocation.detail")}
          value={<code>{model.installRoot}</code>}
        />
        <Row
          label={t("row.releaseChannel.label")}
          hint={t("row.releaseChannel.detail")}
          value={model.channel}
        />
        <Row
          label={t("row.openLogs.label")}
          hint={logError ?? t("row.openLogs.detail")}
          hostile={logError !== null}
          value={
            <button type="button" disabled={onOpenLogs === undefined} onClick={onOpenLogs}>
              {t("row.openLogs.value")}
            </button>
          }
        />
        <Row
          label={t("row.launcherVersion.label")}
          hint={t("row.launcherVersion.detail")}
          value={<code>{model.launcherVersion ?? ""}</code>}
        />
      </Sheet>

      <Sheet
        name="repair"
        open={open === "repair"}
        title={t("sheet.repair.title")}
        lede={t("sheet.repair.lede")}
        t={t}
        onClose={onClose}
        actions={[
          {
            name: "start-repair",
            label: t("chrome.startRepair"),
            onPress: onStartRepair,
            // The sheet stays open and readable when the screen locks, but cannot start a repair.
            disabled: model.view.locked,
          },
        ]}
      >
        {repairRows.map((id) => (
          <Row
            key={id}
            label={text(`row.${id}.label`)}
            hint={text(`row.${id}.detail`)}
            value={text(`row.${id}.value`)}
          />
        ))}
      </Sheet>

      <Sheet
        name="report"
        open={open === "report"}
        title={t("sheet.report.title")}
        lede={t("sheet.report.lede")}
        t={t}
        onClose={onClose}
        actions={[
          {
            name: "create-report",
            label: t("report.collect"),
            onPress: onCreateReport,
            busy: report.phase === "collecting",
          },
        ]}
      >
        {(report.phase === "done" || report.phase === "failed") && (
          <div
            className={`vx-notice vx-notice--${report.phase === "done" ? "ok" : "err"}`}
            role="status"
            data-name="report-outcome"
          >
            <p>{report.text}</p>
            {report.phase === "done" && <code data-name="report-path">{report.path}</code>}
          </div>
        )}
        <Row
          label={t("row.launcherLog.label")}
          hint={t("row.launcherLog.detail")}
          value={t("row.launcherLog.value")}
        />
        <Row
          label={t("row.gameLog.label")}
          hint={t("row.gameLog.detail")}
          value={t("row.gameLog.value")}
        />
        <Row
          label={t("row.installManifest.label")}
          hint={t("row.installManifest.detail")}
          value={t("row.attached.value")}
        />
        <Row
          label={t("row.buildId.label")}
          hint={t("row.buildId.detail")}
          value={<code>{model.buildId}</code>}
        />
        <Row
          label={t("row.systemInfo.label")}
          hint={t("row.systemInfo.detail")}
          value={t("row.attached.value")}
        />
        <label className="vx-field">
          <span className="vx-text vx-text--label">{t("row.addNote.label")}</span>
          <textarea
            value={note}
            placeholder={t("report.note.placeholder")}
            onChange={(event) => onNote(event.target.value)}
          />
          <span className="vx-text vx-text--para vx-text--muted">{t("row.addNote.value")}</span>
        </label>
      </Sheet>

      <Sheet
        name="notes"
        open={open === "notes"}
        title={t("sheet.notes.title")}
        lede={t("sheet.notes.lede")}
        t={t}
        onClose={onClose}
      >
        {(model.notes ?? []).map((item, index) => (
          <Release key={`${item.version}-${index}`} note={item} newest={index === 0} t={t} />
        ))}
      </Sheet>
    </>
  );
}

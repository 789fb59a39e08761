import type { Locale } from "../i18n/translate";

/** What the screen calls back; every command behind them is sent by the controller. */
export interface ScreenHandlers {
  onAction(): void;
  onPauseToggle(): void;
  onRepair(): void;
  onReport(note: string): Promise<string>;
  /** Absent in preview mode, which disables the Reveal button. */
  onOpenLogs: (() => Promise<string>) | undefined;
  onWiki(): void;
  onLocaleChange(locale: Locale): void;
  onNotesSeen(): void;
}

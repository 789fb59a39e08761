import { formatBuildId, formatNoteDate } from "../i18n/format";
import type { Locale, Translate } from "../i18n/translate";
import type { PhaseId } from "../phases/phaseTable";
import {
  buildLauncherView,
  displayedPhase,
  type LauncherView,
  type LiveValues,
  type ServerState,
} from "../phases/view";
import type { PageState } from "./controller";
import { errorIdFor } from "./errors";
import {
  sampleLauncherVersion,
  sampleLive,
  sampleNotes,
  sampleRows,
  type ScreenNote,
} from "./preview";

export interface Toast {
  title: string;
  code: string;
}

/** Everything the screen draws, derived from the page state and the current language. */
export interface ScreenModel {
  /** The displayed phase. */
  state: PhaseId;
  live: LiveValues;
  view: LauncherView;
  review: boolean;
  locale: Locale;
  t: Translate;
  servers: ServerState;
  toast: Toast | null;
  /** Channel chip of the lockup; null hides it. */
  channelTag: string | null;
  channel: string;
  installRoot: string;
  launcherVersion: string | null;
  /** Build id row of the report sheet; empty until the core has answered. */
  buildId: string;
  /** Null or empty: no WHAT'S NEW tool and no panel. */
  notes: ScreenNote[] | null;
  /** The NEW badge of the WHAT'S NEW tool. */
  unread: boolean;
}

export function selectScreen(state: PageState, t: Translate): ScreenModel {
  const shown = displayedPhase(state.phase, state.live, state.server, state.serverMessage);
  const view = buildLauncherView(shown.phase, shown.live, t, state.review, state.server);
  const toast =
    state.pendingError !== null && state.phase !== "error"
      ? { title: t(errorIdFor(state.pendingError)), code: state.pendingError }
      : null;
  const notes =
    state.notes === undefined
      ? [...sampleNotes]
      : (state.notes?.map((n) => ({ ...n, date: formatNoteDate(n.date, state.locale) })) ?? null);
  const newest = notes?.[0]?.version;
  return {
    state: shown.phase,
    live: shown.live,
    view,
    review: state.review,
    locale: state.locale,
    t,
    servers: view.server,
    toast,
    channelTag: state.channel === undefined ? sampleLive.channel : state.channel,
    channel:
      state.channel === undefined
        ? sampleRows.settings!["Release channel"]!
        : (state.channel ?? ""),
    installRoot:
      state.installRoot === undefined
        ? sampleRows.settings!["Install location"]!
        : (state.installRoot ?? ""),
    launcherVersion:
      state.launcherVersion === undefined ? sampleLauncherVersion : state.launcherVersion,
    buildId:
      state.build === undefined
        ? sampleRows.report!["Build id"]!
        : (formatBuildId(state.build, t) ?? ""),
    notes,
    unread: newest !== undefined && newest !== state.seenVersion,
  };
}

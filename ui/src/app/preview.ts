import { isPhaseId, type PhaseId } from "../phases/phaseTable";

// Sample data for the preview query ("?state=<phase>"): shown only where a live value is
// absent and never sent anywhere.

export { sampleLive } from "../phases/phaseTable";

export const sampleLauncherVersion = "0.5.0";

export interface ScreenNote {
  version: string;
  date: string;
  changes: string[];
}

/** Already in display form: their dates are not formatted again. */
export const sampleNotes: readonly ScreenNote[] = [
  {
    version: "0.10.0",
    date: "11 Aug",
    changes: [
      "Faster patching: only changed files are fetched.",
      "New sector map for the outer rim.",
      "Fixed a crash when docking at crowded stations.",
    ],
  },
  {
    version: "0.9.1",
    date: "26 Jul",
    changes: ["Lower memory use on long sessions.", "Clearer error when a server is full."],
  },
];

/** Sample sheet rows by sheet and row label. */
export const sampleRows: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  settings: {
    "Install location": "…\\AppData\\Local\\Zorvane",
    "Release channel": "Alpha",
  },
  report: {
    "Build id": "0.9.1 · 2d440ac",
  },
};

/**
 * The phase named by the "state" query, or null for live use. A value that is not a phase id is
 * treated as live use, so an odd address never shows an undefined screen.
 */
export function previewPhase(search: string): PhaseId | null {
  const value = new URLSearchParams(search).get("state");
  return value !== null && value !== "" && isPhaseId(value) ? value : null;
}

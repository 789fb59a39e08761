import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/commands";
import type { Translate } from "../i18n/translate";

export type ReportState =
  | { phase: "idle" | "collecting" }
  | { phase: "done"; text: string; path: string }
  | { phase: "failed"; text: string };

/** The report sheet's note and the collection it asks for. */
export interface ReportFlow {
  state: ReportState;
  note: string;
  setNote(note: string): void;
  /** Collects a report with the note; a press while one is being collected does nothing. */
  create(): void;
}

/** The problem report: one collection at a time, its outcome worded when the answer arrives. */
export function useReport(collect: (note: string) => Promise<string>, t: Translate): ReportFlow {
  const [state, setState] = useState<ReportState>({ phase: "idle" });
  const [note, setNote] = useState("");
  // The outcome is worded in the language current when the answer arrives.
  const latestT = useRef(t);
  useEffect(() => {
    latestT.current = t;
  });
  // Set at the press itself, so a second click in the same tick finds it before any render.
  const collecting = useRef(false);

  const create = () => {
    if (collecting.current) return;
    collecting.current = true;
    setState({ phase: "collecting" });
    collect(note)
      .then(
        (path) => setState({ phase: "done", text: latestT.current("report.done"), path }),
        (e) =>
          setState({
            phase: "failed",
            text: latestT.current("report.failed", { error: errorText(e) }),
          }),
      )
      .finally(() => {
        collecting.current = false;
      });
  };

  return { state, note, setNote, create };
}

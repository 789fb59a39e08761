import { useState } from "react";
import { errorText } from "../api/commands";

/** The settings sheet's Reveal: opening the log folder, and why it could not be opened. */
export interface LogFolderFlow {
  /** Absent when there is nothing to open (preview mode), which disables Reveal. */
  open: (() => void) | undefined;
  error: string | null;
}

export function useLogFolder(openLogs: (() => Promise<string>) | undefined): LogFolderFlow {
  const [error, setError] = useState<string | null>(null);
  const open =
    openLogs === undefined
      ? undefined
      : () => {
          setError(null);
          openLogs().catch((e) => setError(errorText(e)));
        };
  return { open, error };
}

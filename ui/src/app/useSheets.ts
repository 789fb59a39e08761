import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { canTakeFocus, isTabKey, nextTabStop } from "../design/focus";

export type SheetId = "settings" | "repair" | "report" | "notes";

/** Which sheet or notes panel the screen shows, one at a time. */
export interface SheetsFlow {
  open: SheetId | null;
  panelOpen: boolean;
  /** Opens sheet `id` from the control named `from`, which gets the focus back on closing. */
  openSheet(id: SheetId, from: string): void;
  closeSheet(): void;
  /** Closes the sheet and leaves the focus to the caller (the main key takes it). */
  closeSheetLeavingFocus(): void;
  togglePanel(): void;
}

/**
 * The screen's sheets and the focus around them: back to the opener when a sheet closes, and
 * round the screen's own controls while none is open. `root` is the screen.
 */
export function useSheets(root: RefObject<HTMLElement | null>): SheetsFlow {
  const [open, setOpen] = useState<SheetId | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  // The data-name of the control that opened the open sheet, which gets focus back on closing.
  const opener = useRef<string | null>(null);

  const openSheet = (id: SheetId, from: string) => {
    opener.current = from;
    setOpen(id);
    setPanelOpen(false);
  };
  const closeSheet = useCallback(() => setOpen(null), []);
  const closeSheetLeavingFocus = () => {
    opener.current = leaveFocus;
    setOpen(null);
  };
  const togglePanel = () => {
    setOpen(null);
    setPanelOpen((shown) => !shown);
  };

  useFocusBack(root, open, opener);
  useTabAround(root, open);
  return { open, panelOpen, openSheet, closeSheet, closeSheetLeavingFocus, togglePanel };
}

// The opener's name while the sheet closes with the focus left to its caller.
const leaveFocus = "";

// Focus back once a sheet has closed and the screen is no longer inert: to its opener when it
// can take focus (ALL PATCH NOTES goes away with the panel, a locked tool is disabled), else to
// the WHAT'S NEW tool or the main key.
function useFocusBack(
  rootRef: RefObject<HTMLElement | null>,
  sheet: SheetId | null,
  opener: RefObject<string | null>,
) {
  const wasOpen = useRef(false);
  useEffect(() => {
    const closed = wasOpen.current && sheet === null;
    wasOpen.current = sheet !== null;
    const root = rootRef.current;
    if (!closed || !root) return;
    if (opener.current === leaveFocus) {
      opener.current = null;
      return;
    }
    const named = (name: string | null) =>
      name === null ? null : root.querySelector(`button[data-name="${name}"]`);
    const target = [
      named(opener.current),
      named("whats-new"),
      ...Array.from(root.querySelectorAll(".vx-launcher-action__key button")),
    ].find(canTakeFocus);
    opener.current = null;
    target?.focus({ preventScroll: true });
  }, [sheet]);
}

// With no sheet open, Tab and Shift+Tab go round the screen's own controls: past the last one
// the web view would hand focus out of the page, a stop where nothing is focused.
function useTabAround(rootRef: RefObject<HTMLElement | null>, sheet: SheetId | null) {
  useEffect(() => {
    if (sheet !== null) return;
    const onKey = (e: KeyboardEvent) => {
      const root = rootRef.current;
      if (!root || !isTabKey(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
      const next = nextTabStop(root, document.activeElement, e.shiftKey);
      if (next === null) return;
      e.preventDefault();
      next.focus();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [sheet]);
}

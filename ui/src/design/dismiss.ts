export type DismissMode = "any" | "keys" | "buttons";
export type Dismissal = "escape" | "scrim" | "close";

export interface DismissState {
  mode: DismissMode;
  closable: boolean;
  busy: boolean;
  /** In a layer that is open (Escape is listened to only then). */
  openLayer: boolean;
  hasHandler: boolean;
}

/** The popup's mode: as given, else "any" when it can be closed, else only its buttons. */
export function dismissMode(dismiss: DismissMode | undefined, closable: boolean): DismissMode {
  return dismiss ?? (closable ? "any" : "buttons");
}

/** Whether `how` closes the popup. While it is busy nothing does. */
export function dismisses(how: Dismissal, s: DismissState): boolean {
  if (s.busy || !s.hasHandler) return false;
  switch (how) {
    case "escape":
      return s.openLayer && s.mode !== "buttons";
    case "scrim":
      return s.openLayer && s.mode === "any";
    case "close":
      return s.closable;
  }
}

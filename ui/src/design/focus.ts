// Which elements the keyboard reaches, for the focus kept inside an open popup layer.

/**
 * Whether a key event is Tab or Shift+Tab. WebKitGTK reports Shift+Tab (the toolkit's
 * ISO_Left_Tab) with the key "Unidentified"; its code is still "Tab".
 */
export function isTabKey(e: { key: string; code: string }): boolean {
  return e.key === "Tab" || (e.key === "Unidentified" && e.code === "Tab");
}

const kFocusable = "button, input, textarea, select, a[href], [tabindex]";

/** Whether `el` can take focus now: connected, enabled, shown and outside anything inert. */
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled === true) return false;
  if (el.closest("[inert]") !== null) return false;
  // A browser knows what is rendered; a document without layout (the unit tests) only knows
  // the hidden attribute.
  return typeof el.checkVisibility === "function"
    ? el.checkVisibility()
    : el.closest("[hidden]") === null;
}

/** The elements inside `root` that Tab walks, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(kFocusable)).filter(
    (el) => el.tabIndex >= 0 && canTakeFocus(el),
  );
}

/**
 * Where Tab (or Shift+Tab) goes from `current` inside `root`: the next stop, round to the first
 * after the last, and from the root itself (or from outside) to the first or the last.
 */
export function nextTabStop(
  root: Element,
  current: Element | null,
  backwards: boolean,
): HTMLElement | null {
  const stops = tabStops(root);
  if (stops.length === 0) return null;
  const at = current === null ? -1 : stops.indexOf(current as HTMLElement);
  if (at === -1) return backwards ? stops[stops.length - 1]! : stops[0]!;
  const next = (at + (backwards ? -1 : 1) + stops.length) % stops.length;
  return stops[next]!;
}

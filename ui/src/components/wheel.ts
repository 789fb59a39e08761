import { useEffect, useLayoutEffect, useRef } from "react";

/** Where a list rests when it is reset: at its top, or scrolled to its end. */
export type ListRest = "top" | "end";

// A line of the keyboard's scrolling, about two lines of text.
const kLine = 40;

/**
 * A list that clips its overflow and scrolls by the wheel's vertical distance, back at its top (or
 * its end) whenever `resetKey` changes (its panel or sheet opening or closing, a new report
 * outcome). Its `data-fade` names the edges with more content beyond them ("above", "below").
 *
 * While it has more than it shows, it is one Tab stop, a group named `name` (its heading), and
 * scrolls by the arrow keys, Page Up and Down, Home, End and space while it has the focus itself;
 * keys aimed at a control inside it (the report's note) are left to that control.
 */
export function useScrollList<T extends HTMLElement>(
  resetKey: unknown,
  name: string,
  rest: ListRest = "top",
) {
  const ref = useRef<T>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const label = useRef(name);
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    // Not passive: the wheel must move this list and nothing around it.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      list.scrollTop += e.deltaY;
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.target !== list || e.altKey || e.ctrlKey || e.metaKey) return;
      const to = keyScroll(e.key, e.shiftKey, list);
      if (to === null) return;
      e.preventDefault();
      list.scrollTop = to;
      // The fades follow at once, not a frame later with the scroll event.
      mark(list, label.current);
    };
    const onScroll = () => mark(list, label.current);
    list.addEventListener("wheel", onWheel, { passive: false });
    list.addEventListener("keydown", onKey);
    list.addEventListener("scroll", onScroll, { passive: true });
    // The list or a row changing size (a face loading, a sheet opening) moves the edges too.
    if (typeof ResizeObserver !== "undefined") observer.current = new ResizeObserver(onScroll);
    return () => {
      list.removeEventListener("wheel", onWheel);
      list.removeEventListener("keydown", onKey);
      list.removeEventListener("scroll", onScroll);
      observer.current?.disconnect();
      observer.current = null;
    };
  }, []);
  useLayoutEffect(() => {
    const list = ref.current;
    if (list) list.scrollTop = rest === "end" ? list.scrollHeight : 0;
  }, [resetKey, rest]);
  // After every render of the owner, whose content may have changed.
  useLayoutEffect(() => {
    label.current = name;
    const list = ref.current;
    if (!list) return;
    observer.current?.observe(list);
    for (const row of Array.from(list.children)) observer.current?.observe(row);
    mark(list, label.current);
  });
  return ref;
}

/** Where a key moves a list's scroll position, or null for a key that does not scroll it. */
function keyScroll(key: string, shift: boolean, list: HTMLElement): number | null {
  const page = Math.max(list.clientHeight - kLine, kLine);
  const top = list.scrollTop;
  switch (key) {
    case "ArrowDown":
      return top + kLine;
    case "ArrowUp":
      return top - kLine;
    case "PageDown":
      return top + page;
    case "PageUp":
      return top - page;
    case " ":
      return shift ? top - page : top + page;
    case "Home":
      return 0;
    case "End":
      return list.scrollHeight;
    default:
      return null;
  }
}

/** The fades at the edges with more beyond them, and the Tab stop while there is more at all. */
function mark(list: HTMLElement, name: string) {
  const hidden = list.scrollHeight - list.clientHeight;
  const edges = [list.scrollTop > 1 && "above", hidden - list.scrollTop > 1 && "below"]
    .filter(Boolean)
    .join(" ");
  if ((list.dataset.fade ?? "") !== edges) {
    if (edges === "") delete list.dataset.fade;
    else list.dataset.fade = edges;
  }
  if (hidden > 1) {
    list.tabIndex = 0;
    list.setAttribute("role", "group");
    list.setAttribute("aria-label", name);
  } else if (list.hasAttribute("tabindex")) {
    list.removeAttribute("tabindex");
    list.removeAttribute("role");
    list.removeAttribute("aria-label");
  }
}

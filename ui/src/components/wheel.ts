import { useEffect, useLayoutEffect, useRef } from "react";

/**
 * A list that clips its overflow and scrolls by the wheel's vertical distance, back at its top
 * whenever `resetKey` changes (its panel or sheet opening or closing, a new report outcome).
 * Its `data-fade` names the edges with more content beyond them ("above", "below").
 */
export function useWheelList<T extends HTMLElement>(resetKey: unknown) {
  const ref = useRef<T>(null);
  const observer = useRef<ResizeObserver | null>(null);
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    // Not passive: the wheel must move this list and nothing around it.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      list.scrollTop += e.deltaY;
    };
    const onScroll = () => markFades(list);
    list.addEventListener("wheel", onWheel, { passive: false });
    list.addEventListener("scroll", onScroll, { passive: true });
    // The list or a row changing size (a face loading, a sheet opening) moves the edges too.
    if (typeof ResizeObserver !== "undefined") observer.current = new ResizeObserver(onScroll);
    return () => {
      list.removeEventListener("wheel", onWheel);
      list.removeEventListener("scroll", onScroll);
      observer.current?.disconnect();
      observer.current = null;
    };
  }, []);
  useLayoutEffect(() => {
    if (ref.current) ref.current.scrollTop = 0;
  }, [resetKey]);
  // After every render of the owner, whose content may have changed.
  useLayoutEffect(() => {
    const list = ref.current;
    if (!list) return;
    observer.current?.observe(list);
    for (const row of Array.from(list.children)) observer.current?.observe(row);
    markFades(list);
  });
  return ref;
}

function markFades(list: HTMLElement) {
  const hidden = list.scrollHeight - list.clientHeight;
  const edges = [list.scrollTop > 1 && "above", hidden - list.scrollTop > 1 && "below"]
    .filter(Boolean)
    .join(" ");
  if ((list.dataset.fade ?? "") === edges) return;
  if (edges === "") delete list.dataset.fade;
  else list.dataset.fade = edges;
}

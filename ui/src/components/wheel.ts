import { useEffect, useLayoutEffect, useRef } from "react";

/**
 * A list that clips its overflow and scrolls by the wheel's vertical distance, back at its top
 * whenever `resetKey` changes (its panel or sheet opening or closing, a new report outcome).
 */
export function useWheelList<T extends HTMLElement>(resetKey: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const list = ref.current;
    if (!list) return;
    // Not passive: the wheel must move this list and nothing around it.
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      list.scrollTop += e.deltaY;
    };
    list.addEventListener("wheel", onWheel, { passive: false });
    return () => list.removeEventListener("wheel", onWheel);
  }, []);
  useLayoutEffect(() => {
    if (ref.current) ref.current.scrollTop = 0;
  }, [resetKey]);
  return ref;
}

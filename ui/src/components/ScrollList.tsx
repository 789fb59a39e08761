import type { ReactNode } from "react";
import { useScrollList, type ListRest } from "./wheel";

/**
 * A clipping list of the panel or a sheet (`useScrollList`), in a box that draws its focus ring:
 * the list's own edge fades when there is more beyond it, and the fade would take a ring drawn
 * by the list itself with it.
 */
export function ScrollList({
  name,
  resetKey,
  rest = "top",
  className,
  dataName,
  children,
}: {
  /** The heading that names the list while it can scroll. */
  name: string;
  resetKey: unknown;
  rest?: ListRest;
  className: string;
  dataName: string;
  children: ReactNode;
}) {
  const list = useScrollList<HTMLDivElement>(resetKey, name, rest);
  return (
    <div className="vx-launcher-scroll" data-name={`${dataName}-box`}>
      <div ref={list} className={className} data-name={dataName}>
        {children}
      </div>
      <span className="vx-launcher-scroll__ring" data-name="ring" />
    </div>
  );
}

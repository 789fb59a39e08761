import { useEffect, useState } from "react";
import { rootToken } from "./classes";

/** A CSS time ("11.25s", "80ms") in milliseconds; 0 when it cannot be read. */
export function cssTimeMs(text: string): number {
  const m = /^(\d*\.?\d+)(ms|s)$/i.exec(text.trim());
  if (!m) return 0;
  const n = Number(m[1]);
  return m[2]!.toLowerCase() === "s" ? n * 1000 : n;
}

/**
 * The busy spinner's running flag. While `busy`: two animation frames (so the snap back to the
 * start has been painted), then running for the spin duration, then off and round again. The turn
 * is ten full turns, so the restart cannot be seen.
 */
export function useSpinCycle(busy: boolean): boolean {
  const [running, setRunning] = useState(false);
  useEffect(() => {
    if (!busy) return;
    const duration = cssTimeMs(rootToken("--vx-motion-spin-duration"));
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const start = () => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          if (!live) return;
          setRunning(true);
          timer = setTimeout(() => {
            if (!live) return;
            setRunning(false);
            start();
          }, duration);
        });
      });
    };
    start();
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
      setRunning(false);
    };
  }, [busy]);
  return running;
}

/// <reference types="node" />
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The style sheets are plain CSS that no type checker reads: these hold them to the tokens.
const designDir = __dirname;
const tokens = readFileSync(join(designDir, "tokens.css"), "utf8");
const sheets = readdirSync(designDir).filter((f) => f.endsWith(".css"));

const defined = new Set([...tokens.matchAll(/^\s*(--vx-[a-z0-9-]+):/gm)].map((m) => m[1]!));

describe("design tokens", () => {
  it("defines every token that a style sheet reads", () => {
    const missing: string[] = [];
    for (const sheet of sheets) {
      const text = readFileSync(join(designDir, sheet), "utf8");
      for (const m of text.matchAll(/var\((--vx-[a-z0-9-]+)\)/g)) {
        if (!defined.has(m[1]!)) missing.push(`${sheet}: ${m[1]}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it("samples the standard curves, with a cubic-bezier stand-in for each", () => {
    const curves: Record<string, (t: number) => number> = {
      "ease-in-cubic": (t) => t * t * t,
      "ease-out-cubic": (t) => 1 - (1 - t) ** 3,
      "ease-in-out-cubic": (t) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2),
    };
    const supports = tokens.slice(tokens.indexOf("@supports"));
    const outside = tokens.slice(0, tokens.indexOf("@supports"));
    for (const name of ["ease-out", ...Object.keys(curves)]) {
      expect(outside, name).toMatch(new RegExp(`--vx-easing-${name}: cubic-bezier\\(`));
      const m = new RegExp(`--vx-easing-${name}: linear\\(([^)]*)\\)`).exec(supports);
      expect(m, name).not.toBeNull();
      const points = m![1]!.split(",").map(Number);
      expect(points.length, name).toBeGreaterThanOrEqual(17);
      expect([points[0], points.at(-1)], name).toEqual([0, 1]);
      for (let i = 1; i < points.length; i++) {
        expect(points[i]!, `${name} rises at ${i}`).toBeGreaterThanOrEqual(points[i - 1]!);
      }
      const curve = curves[name];
      if (!curve) continue;
      points.forEach((y, i) => {
        expect(y, `${name} at ${i}`).toBeCloseTo(curve(i / (points.length - 1)), 3);
      });
    }
  });
});

import { rootToken } from "./classes";
import type { IconName } from "./iconName";

// The registry: every drawing of assets/icons, as written by tools/import-icons.
const drawings: Record<string, string> = {};
for (const [path, svg] of Object.entries(
  import.meta.glob<string>("../../assets/icons/*.svg", {
    query: "?raw",
    import: "default",
    eager: true,
  }),
)) {
  drawings[path.slice(path.lastIndexOf("/") + 1, -".svg".length)] = svg;
}

export type { IconName };

/** The names the registry holds, sorted. */
export function iconNames(): string[] {
  return Object.keys(drawings).sort();
}

const kDataPrefix = "data:image/svg+xml,";
const kEmpty = kDataPrefix + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"/>');

// Tints whose colour token has another name.
const kTokenOf: Record<string, string> = {
  muted: "text-muted",
  dim: "text-dim",
  credits: "currency-credits",
  crystal: "currency-crystal",
  gold: "currency-gold",
};

const cache = new Map<string, string>();

/**
 * The image URL of icon `name` drawn in the colour of tint `tint` (a tone name, or "none" for the
 * drawing's own white). Made once per pair for the life of the page: a later change of a colour
 * token does not reach an icon already made.
 */
export function iconUrl(name: IconName | "", tint = "text"): string {
  if (name === "") return kEmpty;
  const key = `${name}\u0000${tint}`;
  const hit = cache.get(key);
  if (hit !== undefined) return hit;
  const drawing = drawings[name];
  if (drawing === undefined) {
    throw new Error(`no icon "${name}" in assets/icons (add it to tools/import-icons)`);
  }
  const colour = tint === "none" ? "" : rootToken(`--vx-color-${kTokenOf[tint] ?? tint}`);
  const url = kDataPrefix + encodeURIComponent(colour === "" ? drawing : recolour(drawing, colour));
  cache.set(key, url);
  return url;
}

/**
 * The drawing in `colour`: white becomes the colour and every other grey the colour scaled by the
 * grey's level, when the colour is six hex digits or rgb()/rgba(); any other form of colour only
 * replaces white.
 */
export function recolour(svg: string, colour: string): string {
  const expanded = svg.replace(/#fff(?![0-9a-f])/gi, "#ffffff");
  const channels = parseColour(colour);
  if (channels === null) return expanded.replace(/#ffffff(?![0-9a-f])/gi, colour);
  const { r, g, b, a } = channels;
  return expanded.replace(/#([0-9a-f]{2})\1\1(?![0-9a-f])/gi, (_, level: string) => {
    const v = parseInt(level, 16) / 255;
    return `rgba(${Math.round(r * v)}, ${Math.round(g * v)}, ${Math.round(b * v)}, ${a})`;
  });
}

function parseColour(colour: string): { r: number; g: number; b: number; a: number } | null {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
  if (hex) {
    return { r: parseInt(hex[1]!, 16), g: parseInt(hex[2]!, 16), b: parseInt(hex[3]!, 16), a: 1 };
  }
  const fn = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*(\d*\.?\d+)\s*)?\)$/i.exec(colour);
  if (fn) {
    const a = fn[4] === undefined ? 1 : Number(fn[4]);
    return { r: Number(fn[1]), g: Number(fn[2]), b: Number(fn[3]), a };
  }
  return null;
}

/** Forgets every icon made so far; for tests that change the colour tokens. */
export function clearIconCache(): void {
  cache.clear();
}

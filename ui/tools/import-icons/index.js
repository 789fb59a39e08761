#!/usr/bin/env node
// Writes the page's icon registry, ui/assets/icons/<name>.svg, from the drawings beside this
// script. Every drawing must have a view box and use only white and greys (the page recolours
// greys at run time, so any other colour would come out wrong). The page may use exactly the
// icons of names.js; a file in the registry folder that is not named is removed.
//
//   node tools/import-icons [--drawings DIR] [--out DIR]

import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { kIconNames } from "./names.js";

const here = dirname(fileURLToPath(import.meta.url));
const kPaintAttributes = ["fill", "stroke", "stop-color", "flood-color", "lighting-color", "color"];

/** The drawing as the registry keeps it, or throws with what is wrong with it. */
export function importDrawing(name, text) {
  let svg = text
    .replace(/<\?xml[^>]*\?>/g, "")
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/>\s+</g, "><")
    .replace(/\s+/g, " ")
    .trim();
  const root = /^<svg\b[^>]*>/.exec(svg);
  if (!root) throw new Error(`${name}: not an SVG document`);
  if (!/\sviewBox="[^"]+"/.test(root[0])) throw new Error(`${name}: the drawing has no viewBox`);

  const paints = [];
  const attribute = new RegExp(`\\s(?:${kPaintAttributes.join("|")})="([^"]*)"`, "g");
  for (const m of svg.matchAll(attribute)) paints.push(m[1]);
  const declaration = new RegExp(`(?:^|[;"\\s])(?:${kPaintAttributes.join("|")})\\s*:\\s*([^;"]+)`, "g");
  for (const m of svg.matchAll(/\sstyle="([^"]*)"/g)) {
    for (const d of m[1].matchAll(declaration)) paints.push(d[1]);
  }
  for (const m of svg.matchAll(/#[0-9a-fA-F]{3,8}\b/g)) paints.push(m[0]);
  for (const raw of paints) {
    const paint = raw.trim().toLowerCase();
    if (paint === "none") continue;
    if (!isGrey(paint)) throw new Error(`${name}: colour "${raw.trim()}" is not a grey`);
  }
  // Greys are kept as six hex digits, the form the page recolours.
  svg = svg.replace(/#([0-9a-fA-F])\1\1\b/g, (_, v) => `#${v}${v}${v}${v}${v}${v}`.toLowerCase());
  if (!/\sxmlns="http:\/\/www\.w3\.org\/2000\/svg"/.test(root[0])) {
    svg = svg.replace(/^<svg\b/, '<svg xmlns="http://www.w3.org/2000/svg"');
  }
  return svg + "\n";
}

function isGrey(paint) {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(paint);
  if (short) return short[1] === short[2] && short[2] === short[3];
  const long = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(paint);
  if (long) return long[1] === long[2] && long[2] === long[3];
  return false;
}

function main(argv) {
  const option = (flag, fallback) => {
    const at = argv.indexOf(flag);
    return at >= 0 && argv[at + 1] ? argv[at + 1] : fallback;
  };
  const drawings = option("--drawings", join(here, "drawings"));
  const out = option("--out", join(here, "..", "..", "assets", "icons"));
  const written = new Map();
  const problems = [];
  for (const name of kIconNames) {
    let text;
    try {
      text = readFileSync(join(drawings, `${name}.svg`), "utf8");
    } catch {
      problems.push(`${name}: no drawing ${name}.svg in ${drawings}`);
      continue;
    }
    try {
      written.set(name, importDrawing(name, text));
    } catch (e) {
      problems.push(e.message);
    }
  }
  if (problems.length > 0) {
    for (const p of problems) console.error(`import-icons: ${p}`);
    return 1;
  }
  mkdirSync(out, { recursive: true });
  for (const file of readdirSync(out)) {
    if (!written.has(file.replace(/\.svg$/, ""))) rmSync(join(out, file));
  }
  for (const [name, svg] of written) writeFileSync(join(out, `${name}.svg`), svg);
  console.log(`import-icons: ${written.size} icons written to ${out}`);
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url).startsWith(process.argv[1])) {
  process.exitCode = main(process.argv.slice(2));
}

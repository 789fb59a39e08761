/// <reference types="node" />
import { execFileSync, spawnSync } from "node:child_process";
import {
  cpSync,
  existsSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { importDrawing } from "../../tools/import-icons/index.js";
import { kIconNames } from "../../tools/import-icons/names.js";
import { clearIconCache, iconNames, iconUrl, recolour, type IconName } from "./icons";

const uiDir = join(__dirname, "..", "..");
const tool = join(uiDir, "tools", "import-icons");
const svgOf = (url: string) => decodeURIComponent(url.slice("data:image/svg+xml,".length));

function setToken(name: string, value: string) {
  document.documentElement.style.setProperty(name, value);
}

describe("icon lookup", () => {
  beforeEach(() => {
    clearIconCache();
    setToken("--vx-color-accent", "#9ee4ff");
    setToken("--vx-color-line-strong", "#cde4f24d");
    setToken("--vx-color-text-muted", "#93a3b0");
    setToken("--vx-color-hull", " rgb(79, 212, 131) ");
    setToken("--vx-color-plate", "rgba(6, 10, 14, 0.66)");
  });
  afterEach(() => document.documentElement.removeAttribute("style"));

  it("recolours the white and the greys of a drawing to the tint's token", () => {
    const drawing = '<svg><path fill="#fff" stroke="#FFFFFF"/><path fill="#808080"/></svg>';
    const cases: Array<[string, string]> = [
      // Six digits: white is the colour itself, greys scale its channels.
      [
        "#9ee4ff",
        '<svg><path fill="rgba(158, 228, 255, 1)" stroke="rgba(158, 228, 255, 1)"/><path fill="rgba(79, 114, 128, 1)"/></svg>',
      ],
      [
        "rgba(6, 10, 14, 0.66)",
        '<svg><path fill="rgba(6, 10, 14, 0.66)" stroke="rgba(6, 10, 14, 0.66)"/><path fill="rgba(3, 5, 7, 0.66)"/></svg>',
      ],
      // Any other form replaces white only.
      [
        "#cde4f24d",
        '<svg><path fill="#cde4f24d" stroke="#cde4f24d"/><path fill="#808080"/></svg>',
      ],
    ];
    for (const [colour, expected] of cases) expect(recolour(drawing, colour), colour).toBe(expected);
  });

  it("expands #fff without touching longer hex runs", () => {
    expect(recolour('<p a="#fff" b="#ffffff" c="#ffffff80" d="#fffe"/>', "#102030")).toBe(
      '<p a="rgba(16, 32, 48, 1)" b="rgba(16, 32, 48, 1)" c="#ffffff80" d="#fffe"/>',
    );
  });

  it("reads the tint from the root's computed style, through the renamed tokens", () => {
    const cases: Array<[string, string]> = [
      ["accent", "rgba(158, 228, 255, 1)"],
      ["line-strong", "#cde4f24d"],
      ["muted", "rgba(147, 163, 176, 1)"],
      ["hull", "rgba(79, 212, 131, 1)"],
    ];
    for (const [tint, colour] of cases) {
      const svg = svgOf(iconUrl("glyph_check", tint));
      expect(svg, tint).toContain(`stroke="${colour}"`);
      expect(svg, tint).not.toContain("#ffffff");
    }
    // "none" and a tint without a token keep the drawing white.
    for (const tint of ["none", "no-such-tone"]) {
      expect(svgOf(iconUrl("glyph_check", tint)), tint).toContain('stroke="#ffffff"');
    }
  });

  it("makes each (name, tint) once: a later token change does not reach it", () => {
    const first = iconUrl("glyph_star", "accent");
    setToken("--vx-color-accent", "#000000");
    expect(iconUrl("glyph_star", "accent")).toBe(first);
    expect(iconUrl("glyph_warn", "accent")).toContain(encodeURIComponent("rgba(0, 0, 0, 1)"));
  });

  it("draws nothing for an empty name and refuses an unknown one", () => {
    expect(svgOf(iconUrl(""))).toBe('<svg xmlns="http://www.w3.org/2000/svg"/>');
    expect(() => iconUrl("glyph_nope" as IconName, "accent")).toThrow(
      'no icon "glyph_nope" in assets/icons (add it to tools/import-icons)',
    );
  });

  it("encodes the drawing as a URI component", () => {
    const url = iconUrl("glyph_close", "none");
    expect(url.startsWith("data:image/svg+xml,%3Csvg%20xmlns%3D%22http")).toBe(true);
    expect(url).not.toMatch(/[<>"# ]/);
  });
});

describe("icon registry", () => {
  const listed = (): string[] => [...kIconNames].sort();

  it("holds exactly the 21 icons of the import list", () => {
    expect(listed()).toHaveLength(21);
    expect(iconNames()).toEqual(listed());
  });

});

// Each case runs the tool as its own Node process, which takes a while on a busy machine.
describe("tools/import-icons", { timeout: 30_000 }, () => {
  let scratch: string;
  beforeEach(() => {
    scratch = mkdtempSync(join(tmpdir(), "import-icons-"));
    cpSync(join(tool, "drawings"), join(scratch, "drawings"), { recursive: true });
  });
  afterEach(() => rmSync(scratch, { recursive: true, force: true }));

  const run = () =>
    spawnSync(
      process.execPath,
      [tool, "--drawings", join(scratch, "drawings"), "--out", join(scratch, "out")],
      { encoding: "utf8" },
    );

  it("wrote the committed registry from the drawings", () => {
    execFileSync(process.execPath, [
      tool,
      "--drawings",
      join(tool, "drawings"),
      "--out",
      join(scratch, "out"),
    ]);
    const committed = join(uiDir, "assets", "icons");
    const names = readdirSync(committed).sort();
    expect(readdirSync(join(scratch, "out")).sort()).toEqual(names);
    for (const name of names) {
      expect(readFileSync(join(scratch, "out", name), "utf8"), name).toBe(
        readFileSync(join(committed, name), "utf8"),
      );
    }
  });

  it("refuses a colour that is not a grey and a drawing without a view box", () => {
    const cases: Array<[string, string]> = [
      ['<svg viewBox="0 0 24 24"><path fill="#ff0000"/></svg>', 'colour "#ff0000" is not a grey'],
      ['<svg viewBox="0 0 24 24"><path stroke="red"/></svg>', 'colour "red" is not a grey'],
      [
        '<svg viewBox="0 0 24 24"><path style="fill: #9ee4ff"/></svg>',
        'colour "#9ee4ff" is not a grey',
      ],
      ['<svg viewBox="0 0 24 24"><path fill="#fffe"/></svg>', 'colour "#fffe" is not a grey'],
      ['<svg width="24" height="24"><path fill="#fff"/></svg>', "the drawing has no viewBox"],
    ];
    for (const [drawing, message] of cases) {
      expect(() => importDrawing("glyph_star", drawing), drawing).toThrow(`glyph_star: ${message}`);
    }
    expect(importDrawing("g", '<svg viewBox="0 0 1 1"><path fill="#7F7F7F" stroke="none"/></svg>'))
      .toContain('fill="#7F7F7F"');
  });

  it("fails with the drawing's fault and writes nothing", () => {
    writeFileSync(join(scratch, "drawings", "glyph_star.svg"), '<svg><path fill="#fff"/></svg>');
    const result = run();
    expect(result.status).toBe(1);
    expect(result.stderr).toContain("import-icons: glyph_star: the drawing has no viewBox");
    expect(existsSync(join(scratch, "out"))).toBe(false);
  });

  it("keeps greys as six digits and removes icons that are not listed", () => {
    writeFileSync(
      join(scratch, "drawings", "glyph_star.svg"),
      '<?xml version="1.0"?>\n<!-- star -->\n<svg viewBox="0 0 24 24">\n  <path fill="#888" stroke="#FFF"/>\n</svg>\n',
    );
    expect(run().status).toBe(0);
    writeFileSync(join(scratch, "out", "glyph_old.svg"), "<svg/>");
    expect(run().status).toBe(0);
    expect(readFileSync(join(scratch, "out", "glyph_star.svg"), "utf8")).toBe(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#888888" stroke="#ffffff"/></svg>\n',
    );
    expect(readdirSync(join(scratch, "out"))).not.toContain("glyph_old.svg");
  });
});

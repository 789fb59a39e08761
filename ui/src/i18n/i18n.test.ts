import { describe, expect, it } from "vitest";
import { en } from "./en";
import { formatBuildId, formatBytes, formatNoteDate, formatShortTime } from "./format";
import { tr } from "./tr";
import { chooseLocale, fillPlaceholders, translate, translatorFor } from "./translate";

const placeholdersOf = (text: string) =>
  [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  it("hold the same keys in the same order", () => {
    expect(Object.keys(tr)).toEqual(Object.keys(en));
    expect(Object.keys(en)).toHaveLength(141);
  });

  it("carry the same placeholders in every Turkish text as in its English text", () => {
    const names = new Set([
      "version",
      "size",
      "done",
      "total",
      "file",
      "files",
      "failed",
      "restored",
      "error",
      "held",
      "until",
    ]);
    for (const [key, english] of Object.entries(en)) {
      const turkish = tr[key as keyof typeof en];
      expect(placeholdersOf(turkish), key).toEqual(placeholdersOf(english));
      for (const name of placeholdersOf(english))
        expect(names, `${key}: {${name}}`).toContain(name);
      expect(turkish.trim(), key).not.toBe("");
    }
  });
});

describe("translate", () => {
  it.each([
    ["tr", "phase.ready.status", undefined, "HAZIR"],
    ["en", "phase.ready.status", undefined, "READY"],
    ["de", "phase.ready.status", undefined, "READY"],
    ["tr", "phase.ready.detail", { version: "1.2.3" }, "Zorvane 1.2.3 güncel."],
    [
      "en",
      "phase.downloading.detail",
      { done: "1.0 MB", total: "2.0 MB", file: "Data.pak" },
      "1.0 MB of 2.0 MB · Data.pak",
    ],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["tr", "no.such.key", { version: "1" }, "no.such.key"],
    // Names of the object prototype are not dictionary entries.
    ["en", "constructor", undefined, "constructor"],
    ["tr", "__proto__", undefined, "__proto__"],
    ["en", "toString", undefined, "toString"],
  ])("%s %s %j gives %s", (locale, key, values, text) => {
    expect(translate(locale, key, values)).toBe(text);
  });

  it("leaves placeholders without a value as they are, braces included", () => {
    expect(translate("en", "phase.updateReady.detail", { version: "1.3.0", size: "4 MB" })).toBe(
      "1.3.0 · {files} files · 4 MB",
    );
    expect(translate("en", "phase.ready.detail")).toBe("Zorvane {version} is up to date.");
  });

  it("inserts values as they stand, without reading them as placeholders or patterns", () => {
    expect(translate("en", "report.failed", { error: "bad {version} at $& and $1" })).toBe(
      "Could not create the report: bad {version} at $& and $1",
    );
    expect(translate("en", "phase.ready.detail", { version: "{version}", extra: "x" })).toBe(
      "Zorvane {version} is up to date.",
    );
    // A placeholder named like a prototype member is filled only when given.
    expect(fillPlaceholders("{constructor} {toString}", {})).toBe("{constructor} {toString}");
    expect(fillPlaceholders("{constructor}", { constructor: "c" })).toBe("c");
  });

  it("writes numbers in plain decimal digits", () => {
    expect(
      translate("en", "phase.updateReady.detail", { version: "1", files: 0, size: "0 B" }),
    ).toBe("1 · 0 files · 0 B");
    expect(translate("en", "chrome.stamp", { version: 1e21 })).toBe(
      "LAUNCHER 1000000000000000000000",
    );
  });

  it("binds a locale", () => {
    expect(translatorFor("tr")("action.play")).toBe("OYNA");
  });
});

describe("chooseLocale", () => {
  it.each([
    ["tr", "en-US", "tr"],
    ["en", "tr-TR", "en"],
    ["de", "tr-TR", "tr"],
    [null, "TR", "tr"],
    [null, "pt-BR", "en"],
    [null, "", "en"],
    [null, null, "en"],
    ["", "tr", "tr"],
  ])("stored %j with browser language %j gives %s", (stored, language, locale) => {
    expect(chooseLocale(stored, language)).toBe(locale);
  });
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1499, "1 KB"],
    [1500, "2 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [1_149_999, "1.1 MB"],
    [1_150_000, "1.2 MB"],
    [1_250_000, "1.3 MB"],
    [52_400_000, "52.4 MB"],
    [999_999_999, "1000.0 MB"],
    [1_000_000_000, "1.0 GB"],
    [1_234_567_890, "1.2 GB"],
    [1_250_000_000, "1.3 GB"],
    [9_007_199_254_740_991, "9007199.3 GB"],
  ])("%d bytes read %s", (count, text) => {
    expect(formatBytes(count)).toBe(text);
  });
});

describe("formatNoteDate", () => {
  it.each([
    ["2025-08-05", "en", "05 Aug"],
    ["2025-08-05", "tr", "05 Ağu"],
    ["2024-02-29", "en", "29 Feb"],
    ["2000-02-29", "en", "29 Feb"],
    ["2025-12-31", "en", "31 Dec"],
    // Not a date, or not a day that exists: shown as it is.
    ["soon", "en", "soon"],
    ["2019-02-31", "en", "2019-02-31"],
    ["2023-02-29", "en", "2023-02-29"],
    ["1900-02-29", "en", "1900-02-29"],
    ["2025-04-31", "en", "2025-04-31"],
    ["2025-13-01", "en", "2025-13-01"],
    ["2025-00-10", "en", "2025-00-10"],
    ["2025-01-00", "en", "2025-01-00"],
    ["2025-8-5", "en", "2025-8-5"],
    ["2025-08-05T00:00:00Z", "en", "2025-08-05T00:00:00Z"],
    [" 2025-08-05", "en", " 2025-08-05"],
    ["２０２５-08-05", "en", "２０２５-08-05"],
  ])("%s in %s reads %s", (date, locale, text) => {
    expect(formatNoteDate(date, locale)).toBe(text);
  });
});

describe("formatBuildId", () => {
  const t = translatorFor("en");
  it.each([
    [{ version: "1.2.3", buildNumber: 45, commit: "abc1234" }, "1.2.3 · #45 · abc1234"],
    [{ version: "1.2.3", buildNumber: null, commit: null }, "1.2.3"],
    [{ version: "1.2.3", buildNumber: 0, commit: "" }, "1.2.3 · #0"],
    [{ version: "", buildNumber: 7, commit: "abc" }, "#7 · abc"],
    [null, "Nothing installed"],
    ["unknown" as const, null],
  ])("%j gives %j", (build, text) => {
    expect(formatBuildId(build, t)).toBe(text);
  });

  it("names an empty install in the current language", () => {
    expect(formatBuildId(null, translatorFor("tr"))).toBe("Kurulu oyun yok");
  });
});

describe("formatShortTime", () => {
  const at = "2026-12-18T07:30:00Z";
  it.each([
    [at, "en", "Europe/Istanbul", "12/18/26, 10:30 AM"],
    [at, "tr", "Europe/Istanbul", "18.12.2026 10:30"],
    [at, "en", "America/New_York", "12/18/26, 2:30 AM"],
    // Not the core's form, or no such time: shown as it came.
    ["soon", "en", "UTC", "soon"],
    ["2026-12-18T10:30:00+03:00", "en", "UTC", "2026-12-18T10:30:00+03:00"],
    ["2026-12-18T07:30:00.000Z", "en", "UTC", "2026-12-18T07:30:00.000Z"],
    ["2026-02-30T07:30:00Z", "en", "UTC", "2026-02-30T07:30:00Z"],
    ["2026-12-18T24:00:00Z", "en", "UTC", "2026-12-18T24:00:00Z"],
  ])("%s in %s at %s reads %s", (text, locale, zone, shown) => {
    // ICU may put a narrow no-break space before AM; a person reads it as a blank.
    expect(formatShortTime(text, locale, zone).replace(/\u202f/g, " ")).toBe(shown);
  });
});

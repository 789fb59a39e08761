import type { InstalledBuild } from "../api/types";
import type { Translate } from "./translate";

function wholeCount(n: number): bigint {
  return Number.isFinite(n) && n > 0 ? BigInt(Math.trunc(n)) : 0n;
}

// Rounds count / unit to the nearest tenth, a tie going up, in integers: floating-point division
// and toFixed would turn 1,150,000 bytes into "1.1 MB".
function tenths(count: bigint, unit: bigint): string {
  const t = (count * 10n + unit / 2n) / unit;
  return `${t / 10n}.${t % 10n}`;
}

/** A byte count in decimal units: "999 B", "2 KB", "52.4 MB", "1.2 GB". */
export function formatBytes(n: number): string {
  const count = wholeCount(n);
  if (count >= 1_000_000_000n) return `${tenths(count, 1_000_000_000n)} GB`;
  if (count >= 1_000_000n) return `${tenths(count, 1_000_000n)} MB`;
  if (count >= 1_000n) return `${(count + 500n) / 1_000n} KB`;
  return `${count} B`;
}

const isoDate = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) {
    const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
    return leap ? 29 : 28;
  }
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/**
 * A release date "YYYY-MM-DD" as the day and the locale's short month ("05 Aug"). A text that is
 * not an existing calendar date, such as "soon" or "2019-02-31", is returned unchanged.
 */
export function formatNoteDate(text: string, locale: string): string {
  const match = isoDate.exec(text);
  if (match === null) return text;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return text;
  // setUTCFullYear, unlike Date.UTC, does not move the years 0 to 99 into the 1900s.
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  const monthName = new Intl.DateTimeFormat(locale, { month: "short", timeZone: "UTC" }).format(
    date,
  );
  return `${match[3]} ${monthName}`;
}

const utcTime = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$/;

/**
 * A time "YYYY-MM-DDTHH:MM:SSZ" as the locale's short date and time in the given time zone, the
 * page's own by default. A text of another form, or no such time ("2026-02-30T…"), is returned
 * unchanged.
 */
export function formatShortTime(text: string, locale: string, timeZone?: string): string {
  if (!utcTime.test(text)) return text;
  const time = new Date(text);
  // The parse accepts some impossible fields; a time that does not read back as itself is one.
  if (Number.isNaN(time.getTime()) || time.toISOString() !== text.replace("Z", ".000Z")) {
    return text;
  }
  const style: Intl.DateTimeFormatOptions = { dateStyle: "short", timeStyle: "short", timeZone };
  return new Intl.DateTimeFormat(locale, style).format(time);
}

/**
 * The build id line of the report sheet: null while the core has not answered, the "nothing
 * installed" text for a null answer, else version, #build and commit joined by " · ".
 */
export function formatBuildId(
  build: InstalledBuild | null | "unknown",
  t: Translate,
): string | null {
  if (build === "unknown") return null;
  if (build === null) return t("row.buildId.none");
  const pieces = [
    build.version,
    build.buildNumber === null ? null : `#${build.buildNumber}`,
    build.commit,
  ];
  return pieces.filter((p): p is string => p !== null && p !== "").join(" · ");
}

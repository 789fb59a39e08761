import { en, type TextKey } from "./en";
import { tr } from "./tr";

export type { TextKey };

export type Locale = "en" | "tr";

/** The supported locales in the order of the language list. */
export const locales: readonly { id: Locale; label: string }[] = [
  { id: "en", label: "English" },
  { id: "tr", label: "Türkçe" },
];

export const localeStorageKey = "vask.launcher.locale";

export type TextValues = Readonly<Record<string, string | number>>;

/** A lookup bound to one locale. Keys outside the dictionaries fall back to the key itself. */
export type Translate = (key: TextKey | string, values?: TextValues) => string;

// Maps, not plain objects, so that keys such as "constructor" or "__proto__" are never found on
// a prototype.
const dictionaries: ReadonlyMap<string, ReadonlyMap<string, string>> = new Map([
  ["en", new Map(Object.entries(en))],
  ["tr", new Map(Object.entries(tr))],
]);
const english = dictionaries.get("en")!;

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

export function isLocale(value: unknown): value is Locale {
  return value === "en" || value === "tr";
}

function valueText(value: string | number): string {
  if (typeof value === "string") return value;
  // Plain decimal digits even where String() would switch to exponent notation.
  if (Number.isInteger(value) && Math.abs(value) >= 1e21) return BigInt(value).toString();
  return String(value);
}

/**
 * Fills every {name} whose name is given, in one pass over the template: an inserted value is
 * never scanned again, so a value holding "{x}" or "$&" appears exactly as it stands.
 */
export function fillPlaceholders(template: string, values: TextValues): string {
  return template.replace(placeholder, (whole, name: string) =>
    Object.hasOwn(values, name) ? valueText(values[name]!) : whole,
  );
}

export function translate(locale: string, key: string, values?: TextValues): string {
  const dictionary = dictionaries.get(locale) ?? english;
  const text = dictionary.get(key) ?? english.get(key) ?? key;
  return values === undefined ? text : fillPlaceholders(text, values);
}

export function translatorFor(locale: string): Translate {
  return (key, values) => translate(locale, key, values);
}

/**
 * The locale the page starts in: a supported stored choice, else the browser's language
 * (the part before the first "-", lower-cased) when supported, else English.
 */
export function chooseLocale(stored: string | null, browserLanguage: string | null): Locale {
  if (isLocale(stored)) return stored;
  const primary = (browserLanguage ?? "").split("-")[0]!.toLowerCase();
  return isLocale(primary) ? primary : "en";
}

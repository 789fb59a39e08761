/**
 * The class list of a block: the block's name, then "block--modifier" for every modifier that is
 * not false or empty, joined with single blanks.
 */
export function blockClass(block: string, ...modifiers: Array<string | false | null | undefined>) {
  let names = block;
  for (const m of modifiers) if (m) names += ` ${block}--${m}`;
  return names;
}

/** The computed value of a custom property on the document root, trimmed ("" when unset). */
export function rootToken(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

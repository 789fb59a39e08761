import type { kIconNames } from "../../tools/import-icons/names.js";

/** A drawing of assets/icons: one of the names import-icons writes. */
export type IconName = (typeof kIconNames)[number];

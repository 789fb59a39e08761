// The icons the page may use, in the order the design gallery shows them. import-icons writes
// exactly these into ui/assets/icons; the page's IconName type is this list
// (src/design/iconName.ts).
export const kIconNames = /** @type {const} */ ([
  "corner_tl",
  "corner_tr",
  "corner_bl",
  "corner_br",
  "dot_diamond",
  "frame_dash",
  "glyph_ban",
  "glyph_check",
  "glyph_chevron",
  "glyph_clipboard",
  "glyph_close",
  "glyph_download",
  "glyph_layers",
  "glyph_lock",
  "glyph_play",
  "glyph_settings",
  "glyph_shield_check",
  "glyph_sparkles",
  "glyph_spinner",
  "glyph_star",
  "glyph_warn",
]);

import type { ReactNode } from "react";
import { Icon, Text, type IconName, type TextVariant, type Tone } from "../src/design";

// Every component of the design system in the states the launcher uses, for the browser tests
// and for looking at. Not part of the launcher's build.

const variants: TextVariant[] = [
  "body",
  "label",
  "label-m",
  "title",
  "name",
  "small",
  "para",
  "caption",
  "tag",
  "micro",
  "mono",
  "heading",
  "display",
];
const tones: Tone[] = [
  "text",
  "soft",
  "muted",
  "dim",
  "accent",
  "accent-dim",
  "on-accent",
  "hull",
  "caution",
  "hostile",
];
const icons: IconName[] = [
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
];

function Section({ name, children }: { name: string; children: ReactNode }) {
  return (
    <section className="gallery__section" data-name={`section-${name}`} aria-label={name}>
      <Text variant="label" tone="accent-dim">
        {name}
      </Text>
      <div className="gallery__items">{children}</div>
    </section>
  );
}

function Type() {
  return (
    <Section name="type">
      <div className="gallery__column">
        {variants.map((v) => (
          <Text key={v} variant={v} dataName={`variant-${v}`}>
            {v === "para" ? "Para wraps: ağır şeyler İstanbul’da ılık." : `${v} Ğğ Şş İı Öö Üü Çç`}
          </Text>
        ))}
      </div>
      <div className="gallery__column">
        {tones.map((t) => (
          <Text key={t} variant="name" tone={t} dataName={`tone-${t}`}>
            {t}
          </Text>
        ))}
      </div>
    </Section>
  );
}

function Icons() {
  return (
    <Section name="icons">
      {icons.map((name) => (
        <span key={name} className="gallery__icon" data-name={`icon-${name}`} title={name}>
          <Icon name={name} size="l" tint="accent" />
        </span>
      ))}
      <span className="gallery__icon gallery__icon--fill" data-name="icon-fill">
        <Icon name="frame_dash" size="fill" tint="line-strong" />
      </span>
      <Icon name="" size="m" dataName="icon-empty" />
    </Section>
  );
}

export function Gallery({ scene }: { scene: string }) {
  return (
    <div className="vx-root gallery" data-name="gallery" data-scene={scene}>
      <Type />
      <Icons />
    </div>
  );
}

import { useState, type ReactNode } from "react";
import {
  Bar,
  Button,
  Chip,
  Field,
  GlassFrame,
  Icon,
  Image,
  Notice,
  Panel,
  Popup,
  Select,
  SetRow,
  Text,
  Toast,
  type TextVariant,
  type Tone,
} from "../src/design";
import emblem from "../src/assets/zorvane-emblem.png";
import { kIconNames } from "../tools/import-icons/names.js";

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
            {v === "para"
              ? "Para wraps: ağır şeyler İstanbul’da ılık."
              : `${v} Ğğ Şş İı Öö Üü Çç`}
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
      {kIconNames.map((name) => (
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

const languages = [
  { id: "en", label: "English" },
  { id: "tr", label: "Türkçe" },
];

function Controls() {
  const [note, setNote] = useState("");
  const [lang, setLang] = useState("en");
  return (
    <>
      <Section name="chips">
        <Chip label="ALPHA" tone="accent" size="s" />
        <Chip label="1.4.0" tone="accent" size="s" dataName="chip-version" />
        <Chip label="NEW" tone="accent" kind="fill" size="s" />
        <Chip label="NEW" tone="accent" kind="badge" size="s" />
        <Chip label="NEUTRAL" />
      </Section>
      <Section name="keys">
        <Button label="PLAY" icon="glyph_play" variant="fill" size="l" dataName="key-play" />
        <Button label="INSTALL" icon="glyph_download" variant="fill" size="l" focus />
        <Button label="PLAY" icon="glyph_play" variant="fill" size="l" busy dataName="key-busy" />
        <Button label="PAUSE" size="l" dataName="key-pause" />
        <Button label="CANCEL" size="l" pressed />
        <Button label="RETRY" icon="glyph_download" variant="fill" size="l" disabled />
      </Section>
      <Section name="tools">
        <Button
          label="WHAT’S NEW"
          icon="glyph_sparkles"
          variant="quiet"
          size="s"
          active
          badge="NEW"
          dataName="tool-notes"
        />
        <Button label="WIKI" icon="glyph_layers" variant="quiet" size="s" />
        <Button label="REPAIR" icon="glyph_shield_check" variant="quiet" size="s" disabled />
        <Button label="SETTINGS" icon="glyph_settings" variant="quiet" size="s" disabled />
        <Button label="REPORT" icon="glyph_clipboard" variant="quiet" size="s" />
        <Button icon="glyph_close" variant="close" ariaLabel="BACK" dataName="close" />
        <Button label="Reveal" size="s" />
        <Button label="RESET" variant="quiet" size="xs" />
        <div className="gallery__wide">
          <Button label="ALL PATCH NOTES" variant="quiet" size="s" wide />
        </div>
      </Section>
      <Section name="bars">
        <div className="gallery__column gallery__bars">
          <Bar value={0.73} size="thin" dataName="bar-73" />
          <Bar value={0.41} size="thin" tone="text" />
          <Bar value={0.12345} />
          <Bar value={1.2} size="l" />
        </div>
        <div className="gallery__logo">
          <Image src={emblem} />
        </div>
        <Image src={emblem} size="xl" dim />
      </Section>
      <Section name="fields">
        <div className="gallery__column gallery__fields">
          <Field
            label="ADD A NOTE"
            value={note}
            onChange={setNote}
            placeholder="What happened, and when?"
            help="Optional. Sent with the report."
            multiline
          />
          <Field label="NAME" value="zorvane" help="Taken" tone="error" />
          <Field label="NAME" value="zorvane-2" help="Free" tone="ok" />
          <div className="gallery__lang">
            <Select label="LANGUAGE" options={languages} value={lang} onChange={setLang} bare />
          </div>
          <Select
            label="LANGUAGE"
            options={languages}
            value={lang}
            onChange={setLang}
            help="The whole screen switches."
            disabled
          />
        </div>
      </Section>
    </>
  );
}

function Containers() {
  return (
    <>
      <Section name="plates">
        <div className="gallery__column gallery__plates">
          <Toast
            label="UPDATE FAILED"
            tone="err"
            shown
            code={"could not write /r/game/.new/bin/zorvane: no space left (os error 28)\n".repeat(
              3,
            )}
            dataName="toast-rich"
          />
          <Toast label="Saved" tone="ok" shown />
          <Notice tone="warn" title="MAINTENANCE" text="The servers are down until 14:00 UTC." />
          <Notice tone="err" title="UPDATE REQUIRED" text="This launcher is too old." />
          <Notice tone="ok" text="Report written." />
          <Notice tone="info" title="INFO" text="A note." />
        </div>
      </Section>
      <Section name="panel">
        <div className="gallery__panel">
          <Panel icon="glyph_sparkles" title="WHAT’S NEW" closable={false} pad="flush">
            <div className="gallery__notes">
              <div className="gallery__release">
                <Chip label="1.4.0" tone="accent" size="s" />
                <Chip label="NEW" tone="accent" kind="fill" size="s" />
                <Text variant="caption" tone="dim">
                  5 Aug 2025
                </Text>
              </div>
              <div className="gallery__release">
                <Icon name="dot_diamond" size="xs" tint="dim" />
                <Text variant="para" tone="soft">
                  Faster start-up on older machines.
                </Text>
              </div>
            </div>
          </Panel>
        </div>
        <div className="gallery__panel">
          <Panel title="LOG" closeTip="Close" meta={<Chip label="3" />}>
            <Text variant="para">A closable panel with a meta slot.</Text>
          </Panel>
        </div>
      </Section>
      <Section name="popup">
        <Popup
          title="REPAIR"
          text="Every file is checked again."
          actions={[{ label: "BACK" }, { label: "START REPAIR", variant: "fill" }]}
          closeTip="BACK"
          onClose={() => {}}
        >
          <SetRow
            id="rehashed"
            label="Files rehashed"
            hint="All of them."
            control={<Text>Every file</Text>}
            first
          />
          <SetRow
            id="openLogs"
            label="Open log folder"
            hint="Where the logs are."
            status={{ tone: "hostile", text: "could not open the folder: no file manager" }}
            control={<Button label="Reveal" size="s" />}
          />
        </Popup>
        <GlassFrame lit pad="m">
          <Text>A lit glass frame</Text>
        </GlassFrame>
      </Section>
    </>
  );
}

// The scene of the select over an open popup layer: the list must paint above the layer.
function Layered() {
  const [lang, setLang] = useState("tr");
  return (
    <>
      <Toast label="Behind the layer" shown />
      <Popup
        title="SETTINGS"
        text="Language and folders."
        size="l"
        layer
        actions={[{ label: "BACK" }]}
        closeTip="BACK"
        onClose={() => {}}
      >
        <SetRow
          id="language"
          label="Language"
          hint="The whole screen switches."
          first
          control={
            <div className="gallery__lang">
              <Select
                label="LANGUAGE"
                options={languages}
                value={lang}
                onChange={setLang}
                bare
                defaultOpen
              />
            </div>
          }
        />
      </Popup>
    </>
  );
}

export function Gallery({ scene }: { scene: string }) {
  return (
    <div className="vx-root gallery" data-name="gallery" data-scene={scene}>
      {scene === "layered" ? (
        <Layered />
      ) : (
        <>
          <Type />
          <Icons />
          <Controls />
          <Containers />
        </>
      )}
    </div>
  );
}

import "./tokens.css";
import "./plates.css";
import { blockClass } from "./classes";
import { Icon, type IconName } from "./Icon";
import { Text, type Tone } from "./Text";
import type { PlateTone } from "./Toast";

const kIcon: Record<PlateTone, IconName> = {
  info: "glyph_star",
  ok: "glyph_check",
  warn: "glyph_warn",
  err: "glyph_warn",
};
const kInk: Record<PlateTone, Tone> = {
  info: "accent",
  ok: "hull",
  warn: "caution",
  err: "hostile",
};

export interface NoticeProps {
  tone?: PlateTone;
  title?: string;
  text?: string;
  /** In place of the tone's own icon. */
  icon?: IconName;
  /** Ids of the title and the text, for the element that they name and describe. */
  titleId?: string;
  textId?: string;
  dataName?: string;
}

export function Notice({
  tone = "info",
  title,
  text,
  icon,
  titleId,
  textId,
  dataName = "notice",
}: NoticeProps) {
  const hasTitle = title !== undefined && title !== "";
  return (
    <div className={blockClass("vx-notice", tone, !hasTitle && "no-title")} data-name={dataName}>
      <span className="vx-notice__edge" data-name="edge" />
      <Icon name={icon ?? kIcon[tone]} tint={kInk[tone]} size="m" />
      <div className="vx-notice__copy" data-name="copy">
        <div className="vx-notice__title" data-name="title">
          <Text variant="title" tone={kInk[tone]} id={titleId}>
            {title}
          </Text>
        </div>
        <Text variant="para" dataName="text" id={textId}>
          {text}
        </Text>
      </div>
    </div>
  );
}

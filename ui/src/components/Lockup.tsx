import { Chip, Image, Text } from "../design";
import type { Translate } from "../i18n/translate";
import { art } from "./art";

/** The studio's credit with the channel's chip, the logo and the tagline; drawn, not read. */
export function Lockup({ t, channelTag }: { t: Translate; channelTag: string | null }) {
  return (
    <div className="vx-launcher-layout__lockup" data-name="lockup-box">
      <div className="vx-boot-lockup" aria-hidden="true" data-name="lockup">
        <div className="vx-boot-lockup__credit" data-name="credit">
          <Text variant="label" tone="accent" drawn>
            {t("chrome.credit")}
          </Text>
          <span className="vx-boot-lockup__tag" hidden={channelTag === null}>
            <Chip label={channelTag ?? ""} tone="accent" size="s" drawn dataName="tag" />
          </span>
        </div>
        <div className="vx-boot-lockup__logo" data-name="logo">
          <Image src={art.logo} />
        </div>
        <div className="vx-boot-lockup__rule" data-name="rule" />
        <Text variant="heading" dataName="tagline" drawn>
          {t("chrome.tagline")}
        </Text>
      </div>
    </div>
  );
}

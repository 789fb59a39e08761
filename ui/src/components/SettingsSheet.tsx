import { useId } from "react";
import type { LogFolderFlow } from "../app/useLogFolder";
import { Button, Popup, Select, SetRow, Text } from "../design";
import { locales, type Locale } from "../i18n/translate";
import { sheetFrame, type SheetProps } from "./sheet";
import { Value } from "./Value";

/** Settings: the language, the install folder, the channel, the log folder and the version. */
export function SettingsSheet({
  onLocaleChange,
  logFolder,
  ...shown
}: SheetProps & { onLocaleChange: (locale: Locale) => void; logFolder: LogFolderFlow }) {
  const { model } = shown;
  const t = model.t;
  const { frame, back } = sheetFrame(shown, "settings");
  const languageLabel = useId();
  return (
    <Popup {...frame} size="l" actions={[back]}>
      <SetRow
        id="language"
        first
        label={t("settings.language")}
        labelId={languageLabel}
        hint={t("settings.languageDetail")}
        control={
          <div className="vx-launcher-settings__lang">
            <Select
              bare
              label={t("settings.language")}
              labelledBy={languageLabel}
              options={locales}
              value={model.locale}
              onChange={(id) => onLocaleChange(id as Locale)}
              dataName="language"
            />
          </div>
        }
      />
      <SetRow
        id="installLocation"
        label={t("row.installLocation.label")}
        hint={t("row.installLocation.detail")}
        control={
          <span className="vx-launcher-settings__path" data-name="value">
            <Text variant="mono" tone="soft">
              {model.installRoot}
            </Text>
          </span>
        }
      />
      <SetRow
        id="releaseChannel"
        label={t("row.releaseChannel.label")}
        hint={t("row.releaseChannel.detail")}
        control={<Value text={model.channel} />}
      />
      <SetRow
        id="openLogs"
        label={t("row.openLogs.label")}
        hint={t("row.openLogs.detail")}
        status={logFolder.error === null ? undefined : { tone: "hostile", text: logFolder.error }}
        control={
          <Button
            label={t("row.openLogs.value")}
            ariaLabel={t("row.openLogs.name")}
            size="s"
            disabled={logFolder.open === undefined}
            onPress={logFolder.open}
            dataName="reveal"
          />
        }
      />
      <SetRow
        id="launcherVersion"
        label={t("row.launcherVersion.label")}
        hint={t("row.launcherVersion.detail")}
        control={<Value text={model.launcherVersion ?? ""} mono />}
      />
    </Popup>
  );
}

import type { ScreenModel } from "../app/screen";
import type { SheetId } from "../app/useSheets";
import { Button, Text, type IconName } from "../design";
import type { TextKey } from "../i18n/translate";

const serverLabels: Record<string, TextKey> = {
  online: "chrome.serversOnline",
  maintenance: "chrome.serversMaintenance",
  unknown: "chrome.serversUnknown",
};

interface Tool {
  name: string;
  /** The box's class: WHAT'S NEW sits in its own, without the tools' spacing. */
  box?: "news" | "tool";
  hidden?: boolean;
  icon: IconName;
  label: TextKey;
  active?: boolean;
  expanded?: boolean;
  badge?: string | undefined;
  disabled?: boolean;
  onPress: () => void;
}

/** The top of the screen: the servers' state, then the tools. */
export function TopBar({
  model,
  hasNotes,
  panelShown,
  onToggleNotes,
  onWiki,
  onOpenSheet,
}: {
  model: ScreenModel;
  /** Without notes there is no WHAT'S NEW tool. */
  hasNotes: boolean;
  panelShown: boolean;
  onToggleNotes: () => void;
  onWiki: () => void;
  onOpenSheet: (id: SheetId, from: string) => void;
}) {
  const { t, view } = model;
  // The tools, in their order; the name is each one's data-name.
  const tools: Tool[] = [
    {
      name: "whats-new",
      box: "news",
      hidden: !hasNotes,
      icon: "glyph_sparkles",
      label: "chrome.whatsNew",
      active: panelShown,
      expanded: panelShown,
      badge: model.unread ? t("chrome.new") : undefined,
      onPress: onToggleNotes,
    },
    { name: "wiki", icon: "glyph_layers", label: "action.wiki", onPress: onWiki },
    {
      name: "repair",
      icon: "glyph_shield_check",
      label: "action.repair",
      disabled: view.locked,
      onPress: () => onOpenSheet("repair", "repair"),
    },
    {
      name: "settings",
      icon: "glyph_settings",
      label: "action.settings",
      disabled: view.locked,
      onPress: () => onOpenSheet("settings", "settings"),
    },
    {
      name: "report",
      icon: "glyph_clipboard",
      label: "action.report",
      onPress: () => onOpenSheet("report", "report"),
    },
  ];

  return (
    <div className="vx-launcher-layout__top" data-name="top">
      <div className="vx-launcher-server" role="status" data-name="server">
        <span
          className={`vx-launcher-server__dot vx-launcher-server__dot--${view.server}`}
          data-name="dot"
        />
        <Text variant="caption" tone="soft">
          {t(serverLabels[view.server]!)}
        </Text>
      </div>
      <div className="vx-launcher-layout__gap" />
      <nav className="vx-launcher-tools" data-name="tools">
        {tools.map(({ name, box = "tool", hidden, label, ...button }) => (
          <div key={name} className={`vx-launcher-tools__${box}`} hidden={hidden}>
            <Button {...button} label={t(label)} variant="quiet" size="s" dataName={name} />
          </div>
        ))}
      </nav>
    </div>
  );
}

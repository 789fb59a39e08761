import type { LauncherController } from "../app/controller";
import { useLauncher } from "../app/useLauncher";
import { LauncherScreen } from "./LauncherScreen";

/**
 * The screen bound to a controller: the page's root renders it with the real bridge, the screen
 * tests with a fake one, so both go through the same wiring.
 */
export function LauncherPage({ create }: { create: () => LauncherController }) {
  const { controller, model } = useLauncher(create);
  return (
    <LauncherScreen
      model={model}
      handlers={{
        onAction: controller.onAction,
        onPauseToggle: controller.onPauseToggle,
        onRepair: controller.onRepair,
        onReport: controller.onReport,
        onOpenLogs: model.review ? undefined : controller.onOpenLogs,
        onWiki: controller.onWiki,
        onLocaleChange: controller.onLocaleChange,
        onNotesSeen: controller.onNotesSeen,
      }}
    />
  );
}

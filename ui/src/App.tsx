import type { Bridge } from "./api/commands";
import { createApi } from "./api/commands";
import { LauncherController } from "./app/controller";
import { safeStorage } from "./app/storage";
import { useLauncher } from "./app/useLauncher";
import { invoke, isMinimized, listen } from "./bridge.ts";
import { LauncherScreen } from "./components/LauncherScreen";

const bridge: Bridge = { invoke, listen, isMinimized };

function createController(): LauncherController {
  return new LauncherController({
    api: createApi(bridge),
    storage: safeStorage(() => window.localStorage),
    browserLanguage: navigator.language || null,
    search: window.location.search,
  });
}

// The root: the only part of the page that talks to the core, through the controller.
export default function App() {
  const { controller, model } = useLauncher(createController);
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

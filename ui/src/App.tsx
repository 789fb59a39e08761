import type { Bridge } from "./api/commands";
import { createApi } from "./api/commands";
import { LauncherController } from "./app/controller";
import { safeStorage } from "./app/storage";
import { invoke, isMinimized, listen } from "./bridge.ts";
import { LauncherPage } from "./components/LauncherPage";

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
  return <LauncherPage create={createController} />;
}

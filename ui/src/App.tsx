import { createApi, shellBridge } from "./api/commands";
import { LauncherController } from "./app/controller";
import { safeStorage } from "./app/storage";
import { LauncherPage } from "./components/LauncherPage";

function createController(): LauncherController {
  return new LauncherController({
    api: createApi(shellBridge),
    storage: safeStorage(() => window.localStorage),
    browserLanguage: navigator.language || null,
    search: window.location.search,
  });
}

// The root: the only part of the page that talks to the core, through the controller.
export default function App() {
  return <LauncherPage create={createController} />;
}

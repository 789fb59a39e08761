import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { LauncherController } from "./controller";
import { selectScreen, type ScreenModel } from "./screen";

/**
 * Binds a controller to a component: mounts it with the component, re-renders on every change of
 * its state and derives the screen model in the current language.
 */
export function useLauncher(create: () => LauncherController): {
  controller: LauncherController;
  model: ScreenModel;
} {
  const [controller] = useState(create);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);
  const model = useMemo(() => selectScreen(state, controller.t), [state, controller]);
  return { controller, model };
}

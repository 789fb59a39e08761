import { mergeConfig } from "vite";
import base from "./vite.config.ts";

// The design system's component gallery, for the browser tests only: its own document and
// output folder, never part of the launcher's build.
export default mergeConfig(base, {
  root: "gallery",
  build: { outDir: "../dist-gallery", emptyOutDir: true },
});

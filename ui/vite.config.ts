import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The build is embedded into the launcher as a handful of files: one document, one script module,
// one style sheet and the fonts and images it names, all under assets/ with content hashes.
export default defineConfig({
  plugins: [react()],
  publicDir: false,
  server: { host: "127.0.0.1", port: 5173, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The one style sheet would be named "style"; it belongs to the document like the script.
        // The font packages name their files by weight ("Saira_600SemiBold"); the page names
        // each face by its family ("Saira-SemiBold").
        assetFileNames: (asset) => {
          if (asset.names.some((n) => n.endsWith(".css"))) return "assets/index-[hash][extname]";
          const face = asset.names
            .map((n) => /^(Saira|IBMPlexMono)_\d00([A-Za-z]+)\.ttf$/.exec(n))
            .find((m) => m !== null);
          if (face) return `assets/${face[1]}-${face[2]}-[hash][extname]`;
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "jsdom",
          include: ["src/**/*.test.{ts,tsx}"],
          setupFiles: ["./vitest.setup.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "e2e",
          environment: "node",
          include: ["e2e/**/*.test.ts"],
          // Each file drives one browser; running them one after another keeps a small machine
          // responsive and the failures readable.
          fileParallelism: false,
          testTimeout: 30_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});

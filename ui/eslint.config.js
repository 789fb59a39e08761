// The page's lint: ESLint's and typescript-eslint's recommended rules over every script of ui/,
// and the layer rule that only the api layer reaches the bridge.
//
// typescript-eslint parses with the TypeScript compiler's JavaScript API, which the native
// compiler 7 does not have: the `typescript` package here is 5.9 for it, while the type check
// runs the native compiler (`typescript-7`, see package.json).
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

const bridgeRule = [
  "error",
  {
    patterns: [
      {
        regex: "(^|/)bridge(\\.ts)?$",
        message: "Only the api layer (src/api/) talks to the bridge; take the call from there.",
      },
    ],
  },
];

export default defineConfig(
  { ignores: ["dist/", "dist-gallery/", "test-results/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  { rules: { "no-restricted-imports": bridgeRule } },
  {
    // The api layer wraps the bridge; the bridge's own test and the browser tests' fake of what
    // lies beneath it need its module and its contract.
    files: ["src/api/**", "src/bridge.test.ts", "e2e/harness.ts"],
    rules: { "no-restricted-imports": "off" },
  },
  {
    // Node's scripts: the icon importer.
    files: ["tools/**/*.js"],
    languageOptions: { globals: { process: "readonly", console: "readonly" } },
  },
);

// The page's lint: ESLint's and typescript-eslint's recommended rules over every script of ui/,
// the layer rule that only the api layer reaches the bridge, and the house's 60-line limit on
// the functions of the page's logic.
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
    // Short functions read top to bottom, as in the C++ sources: counted from the line of the
    // signature to the closing brace, nested functions included. The components (src/components,
    // src/design) are left out: their render functions are mostly markup.
    files: ["src/app/**", "src/phases/**", "src/api/**", "src/i18n/**"],
    ignores: ["**/*.test.ts", "**/*.test.tsx"],
    rules: {
      "max-lines-per-function": ["error", { max: 60, skipBlankLines: false, skipComments: false }],
    },
  },
  {
    // Node's scripts: the icon importer.
    files: ["tools/**/*.js"],
    languageOptions: { globals: { process: "readonly", console: "readonly" } },
  },
);

// @vitest-environment node
/// <reference types="node" />
import { join } from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const uiDir = join(__dirname, "..");

describe("the lint's layer rule", () => {
  const eslint = new ESLint({ cwd: uiDir });
  const refusals = async (file: string, code: string) => {
    const [result] = await eslint.lintText(code, { filePath: join(uiDir, file) });
    return result!.messages.map((m) => m.ruleId);
  };

  it("lets only the api layer and the bridge's test import the bridge", async () => {
    const refused = ["no-restricted-imports"];
    const cases: Array<[string, string, string[]]> = [
      ["src/components/Tool.tsx", 'export { invoke } from "../bridge";\n', refused],
      ["src/app/use.ts", 'export type { UnlistenFn } from "../bridge.ts";\n', refused],
      ["src/Root.tsx", 'export { listen } from "./bridge";\n', refused],
      ["src/api/events.ts", 'export { listen } from "../bridge";\n', []],
      ["src/bridge.test.ts", 'export { listen } from "./bridge.ts";\n', []],
    ];
    for (const [file, code, expected] of cases) {
      expect(await refusals(file, code), file).toEqual(expected);
    }
  });
});

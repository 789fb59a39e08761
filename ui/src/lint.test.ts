// @vitest-environment node
/// <reference types="node" />
import { join } from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const uiDir = join(__dirname, "..");

// The first lint loads the TypeScript parser, which takes seconds on a busy machine.
describe("the lint's own rules", { timeout: 30_000 }, () => {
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

  it("refuses a function of the page's logic longer than 60 lines, wherever it stands", async () => {
    const body = (lines: number) => "  x += 1;\n".repeat(lines - 3);
    const shapes = {
      function: (lines: number) => `export function f(x: number) {\n${body(lines)}  return x;\n}\n`,
      member: (lines: number) =>
        `export class C {\n  m = (x: number) => {\n${body(lines)}    return x;\n  };\n}\n`,
    };
    const refused = ["max-lines-per-function"];
    const cases: Array<[string, keyof typeof shapes, number, string[]]> = [
      ["src/app/controller.ts", "function", 60, []],
      ["src/app/controller.ts", "function", 61, refused],
      ["src/phases/view.ts", "member", 61, refused],
      ["src/api/commands.ts", "function", 61, refused],
      ["src/i18n/format.ts", "function", 61, refused],
      // Components keep their markup whole; tests their tables.
      ["src/components/Foot.tsx", "function", 61, []],
      ["src/design/Select.tsx", "function", 61, []],
      ["src/app/controller.test.ts", "function", 61, []],
    ];
    for (const [file, shape, lines, expected] of cases) {
      const what = `${file}: a ${shape} of ${lines} lines`;
      expect(await refusals(file, shapes[shape](lines)), what).toEqual(expected);
    }
  });
});

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { dismisses, dismissMode, type DismissState } from "./dismiss";
import { Notice } from "./Notice";
import { Panel } from "./Panel";
import { Popup, type PopupProps } from "./Popup";
import { Select } from "./Select";
import { rowName, SetRow } from "./SetRow";
import { Toast } from "./Toast";

const escape = () => {
  const e = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  act(() => {
    document.dispatchEvent(e);
  });
  return e;
};

describe("popup dismissal", () => {
  it("follows the mode, the layer and busy", () => {
    expect(dismissMode(undefined, true)).toBe("any");
    expect(dismissMode(undefined, false)).toBe("buttons");
    expect(dismissMode("keys", true)).toBe("keys");

    const idle: DismissState = {
      mode: "any",
      closable: true,
      busy: false,
      openLayer: true,
      hasHandler: true,
    };
    // [state, escape, scrim, close]
    const cases: Array<[string, Partial<DismissState>, boolean, boolean, boolean]> = [
      ["any", {}, true, true, true],
      ["keys", { mode: "keys" }, true, false, true],
      ["buttons", { mode: "buttons" }, false, false, true],
      ["not closable", { mode: "buttons", closable: false }, false, false, false],
      ["busy", { busy: true }, false, false, false],
      ["layer closed", { openLayer: false }, false, false, true],
      ["no handler", { hasHandler: false }, false, false, false],
    ];
    for (const [name, change, esc, scrim, close] of cases) {
      const s = { ...idle, ...change };
      expect(
        [dismisses("escape", s), dismisses("scrim", s), dismisses("close", s)],
        name,
      ).toEqual([esc, scrim, close]);
    }
  });

  function Sheet(props: Partial<PopupProps> & { onClose: () => void }) {
    return (
      <div className="vx-root">
        <Popup title="REPORT A PROBLEM" text="What we send." layer sheet closeTip="BACK" {...props} />
      </div>
    );
  }

  it("closes an open sheet by Escape, the scrim and the close control", () => {
    const onClose = vi.fn();
    const { container } = render(<Sheet onClose={onClose} />);
    expect(screen.getByRole("dialog", { name: "REPORT A PROBLEM" })).toBeDefined();
    expect(escape().defaultPrevented).toBe(true);
    fireEvent.click(container.querySelector(".vx-popup-layer__scrim")!);
    // Named with the popup it leaves, so that it is not one more "BACK" beside the foot's.
    fireEvent.click(screen.getByRole("button", { name: "BACK, REPORT A PROBLEM" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("is not displayed and hears no Escape while its layer is closed", () => {
    const onClose = vi.fn();
    const { container } = render(<Sheet onClose={onClose} open={false} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(container.querySelector(".vx-popup-layer")!.className).toBe(
      "vx-popup-layer vx-popup-layer--in vx-popup-layer--sheet",
    );
    escape();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("while an action is busy: others and the close control disabled, nothing dismisses", () => {
    const onClose = vi.fn();
    const back = vi.fn();
    const actions = (busy: boolean) => [
      { label: "BACK", onPress: back },
      { label: "CREATE REPORT", variant: "fill" as const, busy, onPress: vi.fn() },
    ];
    const { container, rerender } = render(<Sheet onClose={onClose} actions={actions(true)} />);
    const dialog = screen.getByRole("dialog");
    expect(dialog.className).toContain("vx-popup--busy");
    const close = container.querySelector<HTMLButtonElement>(".vx-popup__close button")!;
    expect(close.disabled).toBe(true);
    expect(container.querySelector(".vx-popup__close")!.hasAttribute("inert")).toBe(true);
    const backButton = within(container.querySelector<HTMLElement>(".vx-popup__foot")!).getByRole(
      "button",
      { name: "BACK" },
    ) as HTMLButtonElement;
    expect(backButton.disabled).toBe(true);
    fireEvent.click(backButton);
    fireEvent.click(close);
    fireEvent.click(container.querySelector(".vx-popup-layer__scrim")!);
    expect(escape().defaultPrevented).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(back).not.toHaveBeenCalled();

    rerender(<Sheet onClose={onClose} actions={actions(false)} />);
    expect(backButton.disabled).toBe(false);
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("leaves Escape to an open drop-down list inside it", () => {
    const onClose = vi.fn();
    function WithSelect() {
      const [value, setValue] = useState("en");
      const options = [
        { id: "en", label: "English" },
        { id: "tr", label: "Türkçe" },
      ];
      return (
        <Sheet onClose={onClose} sheet={false}>
          <Select label="LANGUAGE" options={options} value={value} onChange={setValue} bare />
        </Sheet>
      );
    }
    render(<WithSelect />);
    fireEvent.click(screen.getByRole("combobox", { name: "LANGUAGE English" }));
    expect(screen.getByRole("listbox")).toBeDefined();
    escape();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("hides what is empty and sizes itself", () => {
    const cases: Array<[Partial<PopupProps>, string]> = [
      [{}, "vx-popup vx-popup--size-m vx-popup--no-lede vx-popup--no-slot vx-popup--no-actions"],
      [
        { size: "l", text: "t", actions: [{ label: "BACK" }], closable: false },
        "vx-popup vx-popup--size-l vx-popup--wide vx-popup--fixed vx-popup--no-slot",
      ],
      [{ wide: true, children: "x" }, "vx-popup vx-popup--size-m vx-popup--wide vx-popup--no-lede vx-popup--no-actions"],
    ];
    for (const [props, classes] of cases) {
      const { unmount } = render(<Popup title="T" {...props} />);
      expect(screen.getByRole("dialog").className).toBe(classes);
      unmount();
    }
  });
});

describe("Toast", () => {
  it("is rich with a detail or a code, and shows only while shown", () => {
    const { container, rerender } = render(<Toast label="Could not install" tone="err" />);
    const toast = container.firstElementChild!;
    expect(toast.className).toBe("vx-toast vx-toast--err vx-toast--no-detail vx-toast--no-code");
    rerender(<Toast label="Could not install" tone="err" code={"line 1\nline 2"} shown />);
    expect(toast.className).toBe("vx-toast vx-toast--err vx-toast--in vx-toast--rich vx-toast--no-detail");
    expect(screen.getByText(/line 1/).textContent).toBe("line 1\nline 2");
  });
});

describe("Notice", () => {
  it("takes its icon and title ink from its tone and hides an empty title", () => {
    const { container, rerender } = render(<Notice tone="err" title="UPDATE FAILED" text="disk full" />);
    expect(screen.getByText("UPDATE FAILED").className).toContain("vx-text--hostile");
    const icon = () => decodeURIComponent(container.querySelector("img")!.getAttribute("src")!);
    expect(icon()).toContain("M12 3.5 21.5 20h-19Z"); // the warning triangle
    rerender(<Notice tone="ok" text="Report written." />);
    expect(container.firstElementChild!.className).toBe("vx-notice vx-notice--ok vx-notice--no-title");
    expect(icon()).toContain("M5 12.5 9.5 17 19 7.5"); // the check mark
  });
});

describe("Panel", () => {
  it("is fixed without a close box, flush, and passes the pointer through while away", () => {
    const { container, rerender } = render(
      <Panel icon="glyph_sparkles" title="WHAT’S NEW" closable={false} pad="flush">
        notes
      </Panel>,
    );
    const panel = screen.getByRole("region", { name: "WHAT’S NEW" });
    expect(panel.className).toBe("vx-panel vx-panel--pad-flush vx-panel--fixed");
    expect(screen.queryByRole("button")).toBeNull();
    expect(container.querySelector(".vx-ruler")).not.toBeNull();
    rerender(
      <Panel icon="glyph_sparkles" title="WHAT’S NEW" closable={false} pad="flush" away>
        notes
      </Panel>,
    );
    expect(panel.className).toContain("vx-panel--away");
    expect(panel.dataset.pick).toBe("none");
  });

  it("closes by its close control", () => {
    const onClose = vi.fn();
    render(<Panel title="LOG" closeTip="Close" onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("SetRow", () => {
  it("names itself from its id and shows the status in place of the hint", () => {
    expect(rowName("openLogs")).toBe("openlogs");
    expect(rowName("Log folder / 2")).toBe("log-folder-2");
    const { container, rerender } = render(
      <SetRow id="openLogs" label="Open log folder" hint="Where the logs are." first />,
    );
    const row = container.querySelector('[data-name="openlogs"]')!;
    expect(row.className).toBe("vx-set-row vx-set-row--first");
    expect(screen.getByText("Where the logs are.").className).toContain("vx-text--muted");
    rerender(
      <SetRow
        id="openLogs"
        label="Open log folder"
        hint="Where the logs are."
        status={{ tone: "hostile", text: "could not open" }}
      />,
    );
    expect(screen.queryByText("Where the logs are.")).toBeNull();
    expect(screen.getByText("could not open").className).toContain("vx-text--hostile");
    rerender(<SetRow id="x" />);
    expect(container.querySelector('[data-name="x"]')!.className).toBe(
      "vx-set-row vx-set-row--no-label vx-set-row--no-note",
    );
  });
});

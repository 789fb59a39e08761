import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Bar, barWidth } from "./Bar";
import { Button } from "./Button";
import { Chip } from "./Chip";
import { Field } from "./Field";
import { placeList } from "./placement";
import { Select } from "./Select";
import { cssTimeMs } from "./spin";

describe("Bar", () => {
  it("rounds the fill to a tenth of a percent, clamped to 0..100", () => {
    const cases: Array<[number, string]> = [
      [0.12345, "12.3%"],
      [0.12351, "12.4%"],
      [0.73, "73%"],
      [1, "100%"],
      [1.2, "100%"],
      [-0.1, "0%"],
      [0, "0%"],
      [Number.NaN, "0%"],
    ];
    for (const [value, width] of cases) expect(barWidth(value), String(value)).toBe(width);
    const { container } = render(<Bar value={0.5} size="thin" tone="text" />);
    expect(container.firstElementChild!.className).toBe("vx-bar vx-bar--thin vx-bar--text");
    expect((container.querySelector(".vx-bar__fill") as HTMLElement).style.width).toBe("50%");
  });
});

describe("Chip", () => {
  it("inks its label by kind and tone", () => {
    const cases: Array<[Parameters<typeof Chip>[0], string, string]> = [
      [{ label: "ALPHA", tone: "accent", size: "s" }, "accent outline s", "tag accent"],
      [{ label: "v1" }, "neutral outline m", "tag muted"],
      [{ label: "NEW", tone: "accent", kind: "fill", size: "s" }, "accent fill s", "tag on-accent"],
      [{ label: "NEW", tone: "accent", kind: "badge", size: "s" }, "accent badge s", "micro on-accent"],
    ];
    const named = (block: string, mods: string) =>
      [block, ...mods.split(" ").map((m) => `${block}--${m}`)].join(" ");
    for (const [props, chip, text] of cases) {
      const { container, unmount } = render(<Chip {...props} />);
      expect(container.firstElementChild!.className).toBe(named("vx-chip", chip));
      expect(screen.getByText(props.label).className).toBe(named("vx-text", text));
      unmount();
    }
  });
});

describe("Button", () => {
  it("builds its class list from its props", () => {
    const cases: Array<[Parameters<typeof Button>[0], string]> = [
      [
        { label: "PLAY", icon: "glyph_play", variant: "fill", size: "l" },
        "vx-button vx-button--fill vx-button--l vx-button--both vx-button--no-hint vx-button--no-badge",
      ],
      [
        { label: "PAUSE", size: "l" },
        "vx-button vx-button--ghost vx-button--l vx-button--no-icon vx-button--no-hint vx-button--no-badge",
      ],
      [
        { icon: "glyph_close", variant: "close", ariaLabel: "BACK" },
        "vx-button vx-button--close vx-button--square vx-button--no-label vx-button--no-hint vx-button--no-badge",
      ],
      [
        { label: "WHAT’S NEW", icon: "glyph_sparkles", variant: "quiet", size: "s", active: true, badge: "NEW" },
        "vx-button vx-button--quiet vx-button--s vx-button--both vx-button--active vx-button--no-hint",
      ],
      [
        { label: "ALL PATCH NOTES", variant: "quiet", size: "s", wide: true, disabled: true, pressed: true, focus: true },
        "vx-button vx-button--quiet vx-button--s vx-button--press vx-button--disabled vx-button--focus vx-button--wide vx-button--no-icon vx-button--no-hint vx-button--no-badge",
      ],
    ];
    for (const [props, classes] of cases) {
      const { unmount } = render(<Button {...props} />);
      expect(screen.getByRole("button").className, classes).toBe(classes);
      unmount();
    }
  });

  it("inks icon and label on-accent when filled, accent when active, muted when disabled", () => {
    const { rerender } = render(<Button label="GO" variant="fill" />);
    expect(screen.getByText("GO").className).toContain("vx-text--on-accent");
    rerender(<Button label="GO" variant="quiet" active />);
    expect(screen.getByText("GO").className).toContain("vx-text--accent");
    rerender(<Button label="GO" variant="fill" disabled />);
    expect(screen.getByText("GO").className).toContain("vx-text--muted");
  });

  it("presses, never takes focus on mouse-down, and ignores presses while disabled", async () => {
    const onPress = vi.fn();
    const { rerender } = render(<Button label="REPORT" onPress={onPress} tip="Report" />);
    const button = screen.getByRole("button", { name: "REPORT" });
    expect(button.dataset.tip).toBe("Report");
    expect(fireEvent.mouseDown(button)).toBe(false); // default prevented
    await userEvent.click(button);
    expect(onPress).toHaveBeenCalledTimes(1);
    expect(document.activeElement).not.toBe(button);
    rerender(<Button label="REPORT" onPress={onPress} disabled />);
    await userEvent.click(button);
    expect(onPress).toHaveBeenCalledTimes(1);
  });

  describe("busy", () => {
    beforeEach(() => {
      vi.useFakeTimers({
        toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
      });
      document.documentElement.style.setProperty("--vx-motion-spin-duration", "11.25s");
    });
    afterEach(() => {
      vi.useRealTimers();
      document.documentElement.removeAttribute("style");
    });

    const frame = () => act(() => vi.advanceTimersToNextFrame());

    it("keeps its size, ignores clicks and the pointer, and turns the spinner in cycles", () => {
      const onPress = vi.fn();
      const play = { label: "PLAY", icon: "glyph_play", variant: "fill", onPress } as const;
      const { rerender } = render(<Button {...play} busy />);
      const button = screen.getByRole("button", { name: "PLAY" });
      const spin = button.querySelector(".vx-button__spin")!;
      expect(button.className).toContain("vx-button--busy");
      expect(button.dataset.pick).toBe("none");
      expect(button.getAttribute("aria-busy")).toBe("true");
      expect(screen.getByText("PLAY")).toBeDefined(); // still laid out, so the size stays
      expect(spin.querySelector('[data-name="spinner"]')).not.toBeNull();
      fireEvent.click(button);
      expect(onPress).not.toHaveBeenCalled();

      // Two frames after becoming busy the turn starts, and runs for the spin duration.
      expect(spin.className).toBe("vx-button__spin");
      frame();
      expect(spin.className).toBe("vx-button__spin");
      frame();
      expect(spin.className).toBe("vx-button__spin vx-button__spin--run");
      act(() => vi.advanceTimersByTime(11_249));
      expect(spin.className).toContain("--run");
      act(() => vi.advanceTimersByTime(1));
      expect(spin.className).toBe("vx-button__spin");
      frame();
      frame();
      expect(spin.className).toBe("vx-button__spin vx-button__spin--run");

      // No longer busy: the timer is gone, the flag is cleared and the press works again.
      rerender(<Button {...play} />);
      expect(spin.className).toBe("vx-button__spin");
      expect(vi.getTimerCount()).toBe(0);
      expect(button.dataset.pick).toBeUndefined();
      fireEvent.click(button);
      expect(onPress).toHaveBeenCalledTimes(1);
    });

    it("cancels the cycle when it goes away", () => {
      const { unmount } = render(<Button label="PLAY" busy />);
      frame();
      frame();
      unmount();
      expect(vi.getTimerCount()).toBe(0);
    });
  });

  it("reads the spin duration as a CSS time", () => {
    const cases: Array<[string, number]> = [
      ["11.25s", 11_250],
      [" 80ms ", 80],
      [".3s", 300],
      ["", 0],
      ["fast", 0],
    ];
    for (const [text, ms] of cases) expect(cssTimeMs(text), text).toBe(ms);
  });
});

describe("Field", () => {
  function NoteField() {
    const [value, setValue] = useState("");
    return (
      <Field
        label="ADD A NOTE"
        value={value}
        onChange={setValue}
        placeholder="What happened?"
        help="Optional."
        multiline
      />
    );
  }

  it("is named by its label, lays the placeholder over the empty input, shows help", async () => {
    const { container } = render(<NoteField />);
    const input = screen.getByRole("textbox", { name: "ADD A NOTE" });
    expect(input.tagName).toBe("TEXTAREA");
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(input.getAttribute("placeholder")).toBeNull();
    expect(screen.getByText("What happened?")).toBeDefined();
    expect(screen.getByText("Optional.").className).toContain("vx-text--muted");
    await userEvent.click(input);
    expect(container.firstElementChild!.className).toContain("vx-field--focus");
    await userEvent.type(input, "crash{Enter}on start");
    expect((input as HTMLTextAreaElement).value).toBe("crash\non start");
    expect(screen.queryByText("What happened?")).toBeNull();
  });

  it("takes the error and ok tones on its help line", () => {
    const { container, rerender } = render(
      <Field label="NAME" value="x" help="Too short" tone="error" />,
    );
    const field = container.firstElementChild!;
    expect(field.className).toBe("vx-field vx-field--error vx-field--status");
    expect(screen.getByText("Too short").className).toContain("vx-text--hostile");
    expect(screen.getByRole("textbox", { name: "NAME" }).getAttribute("aria-invalid")).toBe("true");
    rerender(<Field label="NAME" value="x" tone="ok" />);
    expect(field.className).toBe("vx-field vx-field--ok vx-field--status vx-field--no-help");
  });
});

describe("Select", () => {
  const languages = [
    { id: "en", label: "English" },
    { id: "tr", label: "Türkçe" },
  ];

  function Language({ onChange }: { onChange?: (id: string) => void }) {
    const [value, setValue] = useState("en");
    return (
      <div className="vx-root">
        <Select
          label="LANGUAGE"
          options={languages}
          value={value}
          onChange={(id) => {
            setValue(id);
            onChange?.(id);
          }}
          bare
        />
        <button type="button">elsewhere</button>
      </div>
    );
  }

  it("opens a listbox in the root, marks the chosen option and reports a choice", async () => {
    const onChange = vi.fn();
    const { container } = render(<Language onChange={onChange} />);
    const box = screen.getByRole("combobox", { name: "LANGUAGE English" });
    expect(box.getAttribute("aria-haspopup")).toBe("listbox");
    expect(box.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("listbox")).toBeNull();

    await userEvent.click(box);
    expect(box.getAttribute("aria-expanded")).toBe("true");
    const list = screen.getByRole("listbox", { name: "LANGUAGE" });
    expect(list.parentElement).toBe(container.querySelector(".vx-root"));
    expect(box.getAttribute("aria-controls")).toBe(list.id);
    const [en, tr] = screen.getAllByRole("option");
    expect(en!.getAttribute("aria-selected")).toBe("true");
    expect(tr!.getAttribute("aria-selected")).toBe("false");

    await userEvent.click(screen.getByRole("option", { name: "Türkçe" }));
    expect(onChange).toHaveBeenCalledWith("tr");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(box.textContent).toBe("Türkçe");
  });

  it("closes on Escape, a press outside, a scroll outside, and not on a press inside", async () => {
    render(<Language />);
    const box = screen.getByRole("combobox", { name: "LANGUAGE English" });
    box.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.getByRole("listbox")).toBeDefined();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => {
      document.dispatchEvent(escape);
    });
    expect(screen.queryByRole("listbox")).toBeNull();
    // Taken by the select, so a sheet around it does not close too.
    expect(escape.defaultPrevented).toBe(true);

    await userEvent.keyboard(" ");
    const list = screen.getByRole("listbox");
    fireEvent.pointerDown(list);
    fireEvent.scroll(list);
    expect(screen.getByRole("listbox")).toBeDefined();
    fireEvent.pointerDown(screen.getByText("elsewhere"));
    expect(screen.queryByRole("listbox")).toBeNull();

    await userEvent.click(box);
    fireEvent.scroll(document);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("opens at mount with defaultOpen, unless disabled", () => {
    const props = { label: "L", options: languages, value: "tr", defaultOpen: true };
    const { unmount } = render(
      <div className="vx-root">
        <Select {...props} />
      </div>,
    );
    expect(screen.getByRole("listbox")).toBeDefined();
    unmount();
    render(
      <div className="vx-root">
        <Select {...props} disabled />
      </div>,
    );
    expect(screen.queryByRole("listbox")).toBeNull();
    expect((screen.getByRole("combobox", { name: "L Türkçe" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("scrolls the list by the wheel, not the page", async () => {
    render(<Language />);
    await userEvent.click(screen.getByRole("combobox", { name: "LANGUAGE English" }));
    const list = screen.getByRole("listbox");
    const wheel = new WheelEvent("wheel", { deltaY: 30, bubbles: true, cancelable: true });
    list.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(list.scrollTop).toBe(30);
  });
});

describe("drop-down placement", () => {
  it("follows its anchor on every frame while open, writing the style only on a change", () => {
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    let anchorTop = 500;
    const rect = (left: number, top: number, width: number, height: number) =>
      ({ left, top, width, height, right: left + width, bottom: top + height }) as DOMRect;
    const measure = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockImplementation(function (this: HTMLElement) {
        if (this.classList.contains("vx-root")) return rect(0, 0, 1000, 620);
        if (this.classList.contains("vx-select__box")) return rect(250, anchorTop, 128, 46);
        if (this.classList.contains("vx-select__list")) return rect(0, 0, 128, 90);
        return rect(0, 0, 0, 0);
      });
    try {
      const options = [
        { id: "en", label: "English" },
        { id: "tr", label: "Türkçe" },
      ];
      render(
        <div className="vx-root">
          <Select label="LANGUAGE" options={options} value="en" bare defaultOpen />
        </div>,
      );
      const list = screen.getByRole("listbox");
      // Near the bottom it opens upwards.
      const placed = () => [list.style.left, list.style.top, list.style.width];
      expect(placed()).toEqual(["25%", "64.193548%", "12.8%"]);
      const setTop = vi.spyOn(list.style, "top", "set");
      const frames = (n: number) =>
        act(() => {
          for (let i = 0; i < n; i++) vi.advanceTimersToNextFrame();
        });
      frames(3);
      expect(setTop).not.toHaveBeenCalled();
      anchorTop = 100;
      frames(3);
      expect(setTop.mock.calls).toEqual([["23.548387%"]]);
    } finally {
      measure.mockRestore();
      vi.useRealTimers();
    }
  });

  // A 1000 x 620 root at (0, 0) unless a case moves or scales it.
  const root = { left: 0, top: 0, width: 1000, height: 620 };
  const base = {
    root,
    rootLayoutWidth: 1000,
    rootPaddingTop: 0,
    rootPaddingBottom: 0,
  };
  const anchorAt = (top: number) => ({ left: 250, top, width: 128, height: 46 });

  it("places the list below its anchor, or above when it fits only there", () => {
    const below = (top: string) => ({ left: "25%", top, width: "12.8%" });
    const cases: Array<[string, Parameters<typeof placeList>[0], ReturnType<typeof below>]> = [
      ["fits below", { ...base, anchor: anchorAt(100), listHeight: 90 }, below("23.548387%")],
      // 500 + 46 + 6 + 90 = 642 > 620; above: 500 - 90 - 12 = 398 >= 6, so its top is 398.
      ["opens upwards", { ...base, anchor: anchorAt(500), listHeight: 90 }, below("64.193548%")],
      // Fits neither way: stays below.
      ["fits nowhere", { ...base, anchor: anchorAt(500), listHeight: 600 }, below("88.064516%")],
      // Before it has a height it is placed below.
      ["not laid out", { ...base, anchor: anchorAt(560), listHeight: 0 }, below("97.741935%")],
      // The padding shrinks the usable area: 146 + 6 + 90 > 620 - 400 at the bottom, and
      // 100 - 90 - 12 = -2 leaves no gap at the top, so it stays below.
      [
        "padding",
        { ...base, rootPaddingBottom: 400, anchor: anchorAt(100), listHeight: 90 },
        below("23.548387%"),
      ],
      [
        "top padding",
        { ...base, rootPaddingTop: 395, anchor: anchorAt(500), listHeight: 90 },
        below("88.064516%"),
      ],
    ];
    for (const [name, input, expected] of cases) expect(placeList(input), name).toEqual(expected);
  });

  it("measures against a moved and scaled root", () => {
    // The root drawn at half size from (100, 50): the gap is 3 px on screen.
    const scaled = {
      ...base,
      root: { left: 100, top: 50, width: 500, height: 310 },
      anchor: { left: 225, top: 300, width: 64, height: 23 },
      listHeight: 45,
    };
    // Below would end at 323 + 3 + 45 = 371 > 360; above: 300 - 45 - 6 = 249.
    expect(placeList(scaled)).toEqual({ left: "25%", top: "64.193548%", width: "12.8%" });
  });
});

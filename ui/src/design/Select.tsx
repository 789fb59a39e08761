import "./tokens.css";
import "./select.css";
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from "react";
import { createPortal } from "react-dom";
import { blockClass } from "./classes";
import { isTabKey } from "./focus";
import { Icon } from "./Icon";
import { placeList } from "./placement";
import { Text } from "./Text";

export interface SelectOption {
  id: string;
  label: string;
}

export interface SelectProps {
  /** The label head's text; also the list's accessible name. */
  label: string;
  /**
   * The id of a label outside the select (a settings row's), which then names the box in place
   * of the label head; the box's name is that label and the value shown, "Language English".
   */
  labelledBy?: string;
  options: readonly SelectOption[];
  value: string;
  onChange?: (id: string) => void;
  help?: string;
  disabled?: boolean;
  /** Without the label head. */
  bare?: boolean;
  defaultOpen?: boolean;
  dataName?: string;
}

export function Select({
  label,
  labelledBy,
  options,
  value,
  onChange,
  help,
  disabled = false,
  bare = false,
  defaultOpen = false,
  dataName = "select",
}: SelectProps) {
  const [open, setOpen] = useState(defaultOpen && !disabled);
  // The option the keys move over (aria-activedescendant); focus stays on the box.
  const [active, setActive] = useState(() =>
    Math.max(0, options.findIndex((o) => o.id === value)),
  );
  const [host, setHost] = useState<HTMLElement | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const listId = useId();
  const headId = useId();
  const valueId = useId();
  const optionId = (index: number) => `${listId}-${index}`;
  const chosenIndex = options.findIndex((o) => o.id === value);
  const chosen = options[chosenIndex];
  const hasHelp = help !== undefined && help !== "";
  const isOpen = open && !disabled;

  // The list lives in the nearest root, so it paints over everything before it there.
  useLayoutEffect(() => {
    setHost(rootRef.current?.closest<HTMLElement>(".vx-root") ?? null);
  }, []);

  const shown = isOpen && host !== null;

  // Placement on every frame while open; the style is written only when it changed.
  useLayoutEffect(() => {
    if (!shown) return;
    const list = listRef.current;
    const box = boxRef.current;
    if (!list || !box || !host) return;
    let last = "";
    let frame = 0;
    const place = () => {
      const style = getComputedStyle(host);
      const p = placeList({
        anchor: box.getBoundingClientRect(),
        root: host.getBoundingClientRect(),
        rootLayoutWidth: host.offsetWidth,
        rootPaddingTop: parseFloat(style.paddingTop) || 0,
        rootPaddingBottom: parseFloat(style.paddingBottom) || 0,
        listHeight: list.getBoundingClientRect().height,
      });
      const next = `${p.left} ${p.top} ${p.width}`;
      if (next !== last) {
        last = next;
        list.style.left = p.left;
        list.style.top = p.top;
        list.style.width = p.width;
      }
      frame = requestAnimationFrame(place);
    };
    place();
    // The chosen option starts in the middle of the list.
    const option = list.querySelector<HTMLElement>('[aria-selected="true"]');
    if (option) {
      const middle = option.offsetTop - (list.clientHeight - option.offsetHeight) / 2;
      list.scrollTop = Math.max(0, middle);
    }
    return () => cancelAnimationFrame(frame);
  }, [shown, host]);

  // The active option stays in view; the list clips, so it is scrolled by hand.
  useLayoutEffect(() => {
    const list = listRef.current;
    const option = shown && active >= 0 ? list?.children[active] : undefined;
    if (!list || !(option instanceof HTMLElement)) return;
    if (option.offsetTop < list.scrollTop) {
      list.scrollTop = option.offsetTop;
    } else if (option.offsetTop + option.offsetHeight > list.scrollTop + list.clientHeight) {
      list.scrollTop = option.offsetTop + option.offsetHeight - list.clientHeight;
    }
  }, [shown, active]);

  // The wheel scrolls the list and never the page: this needs a listener that is not passive.
  useEffect(() => {
    const list = listRef.current;
    if (!shown || !list) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      list.scrollTop += e.deltaY;
    };
    list.addEventListener("wheel", onWheel, { passive: false });
    return () => list.removeEventListener("wheel", onWheel);
  }, [shown]);

  // Closing: a press or a scroll outside the select and its list, or Escape. Escape is taken
  // before anything else sees it (capture on the window), so a sheet around the select stays.
  // A press outside closes only the list, as Escape does: its own effects (focus moving, the
  // click that would land on a sheet's backdrop and close the sheet too) are swallowed.
  useEffect(() => {
    if (!isOpen) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node &&
      (rootRef.current?.contains(target) === true || listRef.current?.contains(target) === true);
    const onPointer = (e: Event) => {
      if (inside(e.target)) return;
      setOpen(false);
      if (e.type === "pointerdown") {
        e.preventDefault();
        swallowNextClick();
      }
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("scroll", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("scroll", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [isOpen]);

  const choose = (id: string) => {
    setOpen(false);
    onChange?.(id);
  };
  const openList = () => {
    setActive(Math.max(0, chosenIndex));
    setOpen(true);
  };

  // The list-box keys. A native button would also click on Enter (key down) and on Space (key
  // up); both defaults are taken so that a key acts once.
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (disabled || e.altKey || e.ctrlKey || e.metaKey) return;
    const key = e.key;
    if (!isOpen) {
      if (key === "Enter" || key === " " || key === "ArrowDown") {
        e.preventDefault();
        openList();
      }
      return;
    }
    const last = options.length - 1;
    if (key === "ArrowDown" || key === "ArrowUp" || key === "Home" || key === "End") {
      e.preventDefault();
      setActive((a) =>
        key === "Home"
          ? 0
          : key === "End"
            ? last
            : Math.min(last, Math.max(0, a + (key === "ArrowDown" ? 1 : -1))),
      );
    } else if (key === "Enter" || key === " ") {
      e.preventDefault();
      const option = options[active];
      if (option) choose(option.id);
      else setOpen(false);
    } else if (isTabKey(e)) {
      // Closes without a change; focus moves on as usual.
      setOpen(false);
    }
  };
  const onKeyUp = (e: ReactKeyboardEvent) => {
    if (e.key === " ") e.preventDefault();
  };

  return (
    <div
      ref={rootRef}
      className={blockClass(
        "vx-select",
        isOpen && "open",
        disabled && "disabled",
        bare && "bare",
        !hasHelp && "no-help",
      )}
      data-name={dataName}
    >
      <div className="vx-select__head" data-name="head">
        <Text variant="label" tone="muted" id={headId}>
          {label}
        </Text>
      </div>
      <button
        ref={boxRef}
        type="button"
        className="vx-select__box"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={isOpen}
        aria-controls={shown ? listId : undefined}
        aria-activedescendant={shown && active >= 0 ? optionId(active) : undefined}
        aria-labelledby={`${labelledBy ?? headId} ${valueId}`}
        disabled={disabled}
        data-name="box"
        onClick={() => (isOpen ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      >
        <Text variant="name" dataName="value" id={valueId}>
          {chosen?.label ?? ""}
        </Text>
        <Icon name="glyph_chevron" size="m" tint={isOpen ? "accent" : "muted"} dataName="chevron" />
        <span className="vx-select__ring" data-name="ring" />
      </button>
      <div className="vx-select__help" data-name="help">
        <Text variant="para" tone="muted">
          {help}
        </Text>
      </div>
      {shown &&
        createPortal(
          <div
            ref={listRef}
            id={listId}
            className="vx-select__list"
            role="listbox"
            aria-label={label}
            data-name="list"
          >
            {options.map((o, index) => {
              const selected = o.id === value;
              return (
                <button
                  key={o.id}
                  id={optionId(index)}
                  type="button"
                  role="option"
                  tabIndex={-1}
                  aria-selected={selected}
                  className={blockClass(
                    "vx-select__option",
                    selected && "chosen",
                    index === active && "active",
                  )}
                  data-name="option"
                  onMouseDown={(e) => e.preventDefault()}
                  onMouseEnter={() => setActive(index)}
                  onClick={() => choose(o.id)}
                >
                  <Text variant="body" tone={selected || index === active ? "text" : "muted"}>
                    {o.label}
                  </Text>
                  {selected && <Icon name="glyph_check" size="s" tint="accent" dataName="check" />}
                </button>
              );
            })}
          </div>,
          host,
        )}
    </div>
  );
}

// The click that ends a press which closed the list goes nowhere. The next press, whatever
// becomes of it, ends the swallowing, so a press that never turns into a click leaves nothing.
function swallowNextClick() {
  const swallow = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
    stop();
  };
  const stop = () => {
    window.removeEventListener("click", swallow, true);
    window.removeEventListener("pointerdown", stop, true);
  };
  window.addEventListener("click", swallow, true);
  window.addEventListener("pointerdown", stop, true);
}

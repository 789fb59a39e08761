import "./tokens.css";
import "./select.css";
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { blockClass } from "./classes";
import { Icon } from "./Icon";
import { placeList } from "./placement";
import { Text } from "./Text";

export interface SelectOption {
  id: string;
  label: string;
}

export interface SelectProps {
  /** Also the accessible name of the box and the list. */
  label: string;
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
  const [host, setHost] = useState<HTMLElement | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const listId = useId();
  const chosen = options.find((o) => o.id === value);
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
  useEffect(() => {
    if (!isOpen) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node &&
      (rootRef.current?.contains(target) === true || listRef.current?.contains(target) === true);
    const onPointer = (e: Event) => {
      if (!inside(e.target)) setOpen(false);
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
        <Text variant="label" tone="muted">
          {label}
        </Text>
      </div>
      <button
        ref={boxRef}
        type="button"
        className="vx-select__box"
        aria-haspopup="listbox"
        aria-expanded={isOpen}
        aria-controls={shown ? listId : undefined}
        aria-label={label}
        disabled={disabled}
        data-name="box"
        onClick={() => setOpen((o) => !o)}
      >
        <Text variant="name" dataName="value">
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
            {options.map((o) => {
              const selected = o.id === value;
              return (
                <button
                  key={o.id}
                  type="button"
                  role="option"
                  aria-selected={selected}
                  className={blockClass("vx-select__option", selected && "chosen")}
                  data-name="option"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(o.id)}
                >
                  <Text variant="body" tone={selected ? "text" : "muted"}>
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

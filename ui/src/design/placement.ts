export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface ListPlacementInput {
  /** The select's box, on screen. */
  anchor: Rect;
  /** The root element the list is placed in, on screen. */
  root: Rect;
  /** The root's layout width (its offsetWidth); its on-screen width over this is the scale. */
  rootLayoutWidth: number;
  /** The root's top and bottom padding, in layout pixels. */
  rootPaddingTop: number;
  rootPaddingBottom: number;
  /** The list's current on-screen height (0 before it has been laid out). */
  listHeight: number;
}

export interface ListPlacement {
  left: string;
  top: string;
  width: string;
}

const kGap = 6;

const percent = (part: number, whole: number) =>
  `${whole === 0 ? 0 : Math.round((part / whole) * 100 * 1e6) / 1e6}%`;

/**
 * Where the drop-down list goes: below its anchor (the list's own 6 px top margin makes the gap),
 * or above it when it would pass the bottom of the root's usable area and fits above with a gap
 * to spare. Written as percentages of the root's on-screen size, rounded to six decimals.
 */
export function placeList(input: ListPlacementInput): ListPlacement {
  const { anchor, root, listHeight } = input;
  const scale = input.rootLayoutWidth > 0 ? root.width / input.rootLayoutWidth : 1;
  const gap = kGap * scale;
  const usableTop = root.top + input.rootPaddingTop * scale;
  const usableBottom = root.top + root.height - input.rootPaddingBottom * scale;
  const anchorBottom = anchor.top + anchor.height;
  const passesBottom = anchorBottom + gap + listHeight > usableBottom;
  const fitsAbove = anchor.top - listHeight - 2 * gap >= usableTop + gap;
  const top =
    listHeight > 0 && passesBottom && fitsAbove ? anchor.top - listHeight - 2 * gap : anchorBottom;
  return {
    left: percent(anchor.left - root.left, root.width),
    top: percent(top - root.top, root.height),
    width: percent(anchor.width, root.width),
  };
}

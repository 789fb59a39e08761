// The page's three images, drawn by tools/art. Vite gives each a content-hashed name under
// assets/, which the embedded asset table serves.
import emblem from "../assets/zorvane-emblem.png";

// Until the drawn logo and background are in ui/src/assets, the emblem stands in for both.
export const art = {
  background: emblem,
  emblem,
  logo: emblem,
} as const;

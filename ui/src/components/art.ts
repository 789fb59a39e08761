// The page's three images, drawn by tools/art. Vite gives each a content-hashed name under
// assets/, which the embedded asset table serves.
import background from "../assets/vask.jpg";
import emblem from "../assets/zorvane-emblem.png";
import logo from "../assets/zorvane-logo.png";

export const art = { background, emblem, logo } as const;

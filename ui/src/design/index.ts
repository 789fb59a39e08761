// The page's design system: tokens, faces and base styles (tokens.css), and the components the
// screen is built from. Importing any component brings the tokens with it.
import "./tokens.css";

export { Icon, type IconName, type IconProps, type IconSize, type IconTint } from "./Icon";
export { iconUrl } from "./icons";
export { Text, type TextProps, type TextVariant, type Tone } from "./Text";

// The page's design system: tokens, faces and base styles (tokens.css), and the components the
// screen is built from. Importing any component brings the tokens with it.
import "./tokens.css";

export { Icon, type IconName, type IconProps, type IconSize, type IconTint } from "./Icon";
export { iconUrl } from "./icons";
export { Text, type TextProps, type TextVariant, type Tone } from "./Text";
export { Bar, barWidth, type BarProps } from "./Bar";
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from "./Button";
export { Chip, type ChipKind, type ChipProps, type ChipTone } from "./Chip";
export { Field, type FieldProps, type FieldTone } from "./Field";
export { Image, type ImageProps } from "./Image";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { dismisses, dismissMode, type Dismissal, type DismissMode } from "./dismiss";
export { GlassFrame, type GlassFrameProps } from "./GlassFrame";
export { Notice, type NoticeProps } from "./Notice";
export { Panel, type PanelProps } from "./Panel";
export { Popup, type PopupAction, type PopupProps } from "./Popup";
export { rowName, SetRow, type SetRowProps } from "./SetRow";
export { Toast, type PlateTone, type ToastProps } from "./Toast";

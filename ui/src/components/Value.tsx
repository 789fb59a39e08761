import { Text } from "../design";

/** A sheet row's value, in small type or, for versions and ids, monospaced. */
export function Value({ text, mono = false }: { text: string; mono?: boolean }) {
  return (
    <span className="vx-launcher-value" data-name="value">
      <Text variant={mono ? "mono" : "small"} tone="soft">
        {text}
      </Text>
    </span>
  );
}

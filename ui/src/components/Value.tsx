import { SetRow, Text } from "../design";
import type { TextKey, Translate } from "../i18n/translate";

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

/** The rows the texts describe: each has a label and a detail. */
type RowId = { [K in TextKey]: K extends `row.${infer Id}.detail` ? Id : never }[TextKey];

/** A row that only tells: the label and detail of row `id`, and its value. */
export function InfoRow({
  id,
  first,
  value,
  mono,
  t,
}: {
  id: RowId;
  first: boolean;
  value: string;
  mono?: boolean;
  t: Translate;
}) {
  const label: TextKey = `row.${id}.label`;
  const detail: TextKey = `row.${id}.detail`;
  return (
    <SetRow
      id={id}
      first={first}
      label={t(label)}
      hint={t(detail)}
      control={<Value text={value} mono={mono} />}
    />
  );
}

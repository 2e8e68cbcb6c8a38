// One text box of the rename rule, bound to the field it edits (the numbering's two numbers
// keep digits only).

import TextField from "../../components/TextField";
import { useStoreField } from "../../lib/viewStore";
import { productivityStore } from "./productivityStore";
import type { RuleTextEntry } from "./productivityText";

interface RuleTextFieldProps {
  entry: RuleTextEntry;
  digits?: boolean;
  /** Run on Enter: the rule's primary action (the preview); left out while it cannot run. */
  onEnter: (() => void) | undefined;
}

export default function RuleTextField({ entry: { field, ...texts }, digits = false, onEnter }: RuleTextFieldProps) {
  const [value, setValue] = useStoreField(productivityStore, field);
  return <TextField {...texts} value={value} onChange={setValue} digits={digits} onEnter={onEnter} />;
}

// A labelled one-line text field: the one text input of every view (paths have PathInput).

import { runOnEnter } from "../lib/keys";
import { FIELD_LABEL_CLASS } from "./ChoiceSelect";

interface TextFieldProps {
  testId: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  /** Shown after the label as typed (the label itself is set in capitals): examples of input. */
  hint?: string;
  placeholder?: string;
  /** Keeps digits only (counts, widths, sizes). */
  digits?: boolean;
  /** Run on Enter in the field: the form's primary action; left out while it cannot run. */
  onEnter?: (() => void) | undefined;
  className?: string;
}

export default function TextField({
  testId,
  label,
  value,
  onChange,
  hint,
  placeholder,
  digits = false,
  onEnter,
  className = "",
}: TextFieldProps) {
  return (
    <label className={`flex min-w-0 flex-col gap-1.5 ${className}`}>
      <span className={hint === undefined ? FIELD_LABEL_CLASS : "text-[11px] font-semibold tracking-wider text-slate-400"}>
        {hint === undefined ? (
          label
        ) : (
          <>
            <span className="uppercase">{label}</span>
            <span className="font-mono tracking-normal">{` (${hint})`}</span>
          </>
        )}
      </span>
      <input
        type="text"
        inputMode={digits ? "numeric" : undefined}
        data-testid={testId}
        value={value}
        placeholder={placeholder}
        onChange={(event) => {
          onChange(digits ? event.target.value.replace(/\D/g, "") : event.target.value);
        }}
        onKeyDown={runOnEnter(onEnter)}
        className="w-full rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
      />
    </label>
  );
}

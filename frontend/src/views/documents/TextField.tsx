// A labelled one-line text field of the PDF Suite (page ranges, prefix, pages to rotate).

import { runOnEnter } from "../../lib/keys";

interface TextFieldProps {
  testId: string;
  label: string;
  /** Shown after the label as typed (the label itself is set in capitals): examples of input. */
  hint?: string;
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
  /** Run on Enter in the field; leave it out while the action cannot run. */
  onEnter?: (() => void) | undefined;
}

export default function TextField({ testId, label, hint, value, onChange, placeholder, onEnter }: TextFieldProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400">
        <span className="uppercase">{label}</span>
        {hint !== undefined && <span className="font-mono tracking-normal">{` (${hint})`}</span>}
      </span>
      <input
        type="text"
        data-testid={testId}
        value={value}
        placeholder={placeholder}
        onChange={(event) => {
          onChange(event.target.value);
        }}
        onKeyDown={runOnEnter(onEnter)}
        className="w-full rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
      />
    </label>
  );
}

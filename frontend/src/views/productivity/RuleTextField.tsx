// A labelled one-line text box of the rename rule (or its two numbers, digits only).

import { runOnEnter } from "../../lib/keys";

interface RuleTextFieldProps {
  testId: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  /** Keeps digits only, for the numbering's start and width. */
  digits?: boolean;
  /** Run on Enter: the rule's primary action (the preview); left out while it cannot run. */
  onEnter?: (() => void) | undefined;
  className?: string;
}

export default function RuleTextField({
  testId,
  label,
  value,
  onChange,
  placeholder,
  digits = false,
  onEnter,
  className = "",
}: RuleTextFieldProps) {
  return (
    <label className={`flex min-w-0 flex-col gap-1.5 ${className}`}>
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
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

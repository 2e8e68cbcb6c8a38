// A labelled choice list of the media tabs; a disabled one shows its value dimmed (the value is
// kept and, where the command takes it, still sent).

import { type Choice, isChoice } from "./mediaText";

interface ChoiceSelectProps<T extends string> {
  testId: string;
  label: string;
  choices: readonly Choice<T>[];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}

export default function ChoiceSelect<T extends string>({
  testId,
  label,
  choices,
  value,
  onChange,
  disabled = false,
}: ChoiceSelectProps<T>) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
      <select
        data-testid={testId}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          if (isChoice(choices, event.target.value)) onChange(event.target.value);
        }}
        className="w-full min-w-0 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100 disabled:opacity-60"
      >
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

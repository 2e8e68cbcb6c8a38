// A labelled choice among fixed byte sizes (block sizes, candidate size limits).

import type { NumberChoice } from "./recoveryText";

interface SizeSelectProps {
  testId: string;
  label: string;
  choices: readonly NumberChoice[];
  value: number;
  onChange: (value: number) => void;
  disabled?: boolean;
}

export default function SizeSelect({ testId, label, choices, value, onChange, disabled = false }: SizeSelectProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
      <select
        data-testid={testId}
        value={String(value)}
        disabled={disabled}
        onChange={(event) => {
          const chosen = choices.find((choice) => String(choice.value) === event.target.value);
          if (chosen !== undefined) onChange(chosen.value);
        }}
        className="w-full min-w-0 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100 disabled:opacity-60"
      >
        {choices.map((choice) => (
          <option key={choice.value} value={String(choice.value)}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The cipher selector of the create and encrypt tabs.

import { type CipherValue, isCipherValue } from "./vaultText";

interface CipherSelectProps {
  testId: string;
  label: string;
  value: CipherValue;
  choices: readonly { value: CipherValue; label: string }[];
  onChange: (value: CipherValue) => void;
}

export default function CipherSelect({ testId, label, value, choices, onChange }: CipherSelectProps) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
      <select
        data-testid={testId}
        value={value}
        onChange={(event) => {
          if (isCipherValue(event.target.value)) onChange(event.target.value);
        }}
        className="rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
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

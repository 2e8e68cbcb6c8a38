// An optional whole number of pixels: the box keeps digits only, and empty means "absent".

import { pixelsTyped } from "./mediaText";

interface PixelFieldProps {
  testId: string;
  label: string;
  value: string;
  onChange: (text: string) => void;
  placeholder: string;
}

export default function PixelField({ testId, label, value, onChange, placeholder }: PixelFieldProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">{label}</span>
      <input
        type="text"
        inputMode="numeric"
        data-testid={testId}
        value={value}
        placeholder={placeholder}
        onChange={(event) => {
          onChange(pixelsTyped(event.target.value));
        }}
        className="w-full rounded-xl border border-slate-700 bg-porcelain px-3 py-2 font-mono text-sm text-slate-100"
      />
    </label>
  );
}

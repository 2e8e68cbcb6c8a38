// A labelled slider of the media tabs: the label ends with the value (and its unit), a hint may
// follow on the right.

interface RangeFieldProps {
  testId: string;
  label: string;
  value: number;
  unit?: string;
  hint?: string;
  min: number;
  max: number;
  onChange: (value: number) => void;
  disabled?: boolean;
}

export default function RangeField({
  testId,
  label,
  value,
  unit = "",
  hint,
  min,
  max,
  onChange,
  disabled = false,
}: RangeFieldProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="flex flex-wrap justify-between gap-2 text-[11px] font-semibold tracking-wider text-slate-400">
        <span data-testid={`${testId}-label`} className="uppercase">{`${label}${String(value)}${unit}`}</span>
        {hint !== undefined && <span className="font-normal tracking-normal text-slate-400">{hint}</span>}
      </span>
      <input
        type="range"
        data-testid={testId}
        min={min}
        max={max}
        step={1}
        value={value}
        disabled={disabled}
        onChange={(event) => {
          onChange(Number(event.target.value));
        }}
        className="w-full accent-sky-600 disabled:opacity-60"
      />
    </label>
  );
}

// One labelled check box of the run's settings.

interface OptionBoxProps {
  testId: string;
  label: string;
  checked: boolean;
  disabled: boolean;
  onChange: (checked: boolean) => void;
}

export default function OptionBox({ testId, label, checked, disabled, onChange }: OptionBoxProps) {
  return (
    <label className="flex cursor-pointer items-start gap-3 rounded-xl border border-slate-800 bg-porcelain p-3 text-sm text-slate-200">
      <input
        type="checkbox"
        data-testid={testId}
        checked={checked}
        disabled={disabled}
        onChange={(event) => {
          onChange(event.target.checked);
        }}
        className="mt-0.5 h-4 w-4 shrink-0"
      />
      {label}
    </label>
  );
}

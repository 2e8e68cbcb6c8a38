// One choice of the disposal mode, a radio button with its icon and label.

import type { LucideIcon } from "lucide-react";

interface DisposalModeOptionProps {
  testId: string;
  label: string;
  icon: LucideIcon;
  checked: boolean;
  danger?: boolean;
  onChoose: () => void;
}

export default function DisposalModeOption({
  testId,
  label,
  icon: Icon,
  checked,
  danger = false,
  onChoose,
}: DisposalModeOptionProps) {
  let frame = "border-slate-700 bg-porcelain text-slate-300";
  if (checked) frame = danger ? "border-rose-700 bg-rose-950 text-rose-300" : "border-sky-700 bg-sky-950 text-sky-300";
  return (
    <label className={`flex cursor-pointer items-center gap-2 rounded-xl border px-3 py-2 text-sm font-semibold ${frame}`}>
      <input
        type="radio"
        name="duplicates-disposal-mode"
        data-testid={testId}
        checked={checked}
        onChange={onChoose}
        className="h-4 w-4"
      />
      <Icon aria-hidden="true" className="h-4 w-4" />
      {label}
    </label>
  );
}

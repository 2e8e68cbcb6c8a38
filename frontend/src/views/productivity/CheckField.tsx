// A check box with its label, as the rename rule and the analysis consent use it.

import type { ReactNode } from "react";

interface CheckFieldProps {
  testId: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
}

export default function CheckField({ testId, checked, onChange, children }: CheckFieldProps) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm text-slate-200">
      <input
        type="checkbox"
        data-testid={testId}
        checked={checked}
        onChange={(event) => {
          onChange(event.target.checked);
        }}
        className="mt-0.5 h-4 w-4 shrink-0"
      />
      <span className="min-w-0">{children}</span>
    </label>
  );
}

// One check box with its label (and, when given, a line that explains it): the one option row
// of every view. "boxed" draws it as a tile of its own, as a group of settings shows them.

import type { ReactNode } from "react";

interface OptionRowProps {
  testId: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  /** The label: a text, or marked-up text. */
  children: ReactNode;
  /** A second, quieter line under the label. */
  detail?: ReactNode;
  disabled?: boolean;
  boxed?: boolean;
}

export default function OptionRow({
  testId,
  checked,
  onChange,
  children,
  detail,
  disabled = false,
  boxed = false,
}: OptionRowProps) {
  const frame = boxed ? "gap-3 rounded-xl border border-slate-800 bg-porcelain p-3" : "gap-2";
  return (
    <label className={`flex cursor-pointer items-start text-sm text-slate-200 ${frame}`}>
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
      <span className="flex min-w-0 flex-col gap-0.5">
        <span>{children}</span>
        {detail !== undefined && <span className="text-xs text-slate-400">{detail}</span>}
      </span>
    </label>
  );
}

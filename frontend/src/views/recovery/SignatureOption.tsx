// One file type the carver may look for: a check box with its label and magic bytes.

import type { SignatureId } from "./recoveryText";

interface SignatureOptionProps {
  id: SignatureId;
  label: string;
  note: string;
  checked: boolean;
  disabled: boolean;
  onToggle: (id: SignatureId) => void;
}

export default function SignatureOption({ id, label, note, checked, disabled, onToggle }: SignatureOptionProps) {
  return (
    <label
      className={`flex min-w-0 items-start gap-2 rounded-xl border px-3 py-2 text-sm ${
        checked ? "border-sky-700 bg-sky-950" : "border-slate-700 bg-porcelain"
      }`}
    >
      <input
        type="checkbox"
        data-testid={`recovery-signature-${id}`}
        checked={checked}
        disabled={disabled}
        onChange={() => {
          onToggle(id);
        }}
        className="mt-0.5 h-4 w-4 shrink-0 accent-sky-500"
      />
      <span className="flex min-w-0 flex-col">
        <span className="font-semibold text-slate-100">{label}</span>
        <span className="font-mono text-[11px] text-slate-400">{note}</span>
      </span>
    </label>
  );
}

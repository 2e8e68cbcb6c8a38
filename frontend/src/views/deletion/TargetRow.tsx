// One listed target with its remove button.

import { X } from "lucide-react";

interface TargetRowProps {
  path: string;
  disabled: boolean;
  onRemove: (path: string) => void;
}

export default function TargetRow({ path, disabled, onRemove }: TargetRowProps) {
  return (
    <div
      role="listitem"
      data-testid="deletion-target"
      data-path={path}
      className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
    >
      <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{path}</span>
      <button
        type="button"
        data-testid="deletion-target-remove"
        disabled={disabled}
        title={`Remove ${path}`}
        aria-label={`Remove ${path}`}
        onClick={() => {
          onRemove(path);
        }}
        className="shrink-0 rounded-full p-1 text-slate-500 hover:text-rose-400 disabled:opacity-60"
      >
        <X aria-hidden="true" className="h-4 w-4" />
      </button>
    </div>
  );
}

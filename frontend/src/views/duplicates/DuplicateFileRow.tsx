// One file of a duplicate group: its selection box, path and time, and either the original's
// tag or the button that makes it the original.

import { Crown } from "lucide-react";

import { formatDateTime } from "../../lib/format";
import type { DuplicateFileEntry } from "../../lib/types";
import { isSelected } from "./duplicateEdits";

interface DuplicateFileRowProps {
  file: DuplicateFileEntry;
  onToggle: () => void;
  onSetOriginal: () => void;
}

export default function DuplicateFileRow({ file, onToggle, onSetOriginal }: DuplicateFileRowProps) {
  const selected = isSelected(file);
  return (
    <div
      role="listitem"
      data-testid="duplicate-file"
      data-path={file.path}
      data-original={file.is_original ? "true" : "false"}
      data-selected={selected ? "true" : "false"}
      className={`flex items-center gap-3 rounded-xl border px-3 py-2.5 ${
        file.is_original
          ? "border-emerald-800 bg-emerald-950"
          : selected
            ? "border-rose-800 bg-rose-950"
            : "border-slate-800 bg-porcelain"
      }`}
    >
      <input
        type="checkbox"
        data-testid="duplicate-file-select"
        checked={selected}
        disabled={file.is_original}
        title={`Select ${file.path} for disposal`}
        aria-label={`Select ${file.path} for disposal`}
        onChange={onToggle}
        className="h-4 w-4 shrink-0 disabled:opacity-50"
      />
      <div className="min-w-0 flex-1">
        <p data-testid="duplicate-file-path" className="font-mono text-xs break-all text-slate-200">
          {file.path}
        </p>
        <p data-testid="duplicate-file-modified" className="mt-0.5 text-[11px] text-slate-500">
          {`Modified: ${formatDateTime(file.modified_at)}`}
        </p>
      </div>
      {file.is_original ? (
        <span
          data-testid="duplicate-file-original"
          className="flex shrink-0 items-center gap-1 rounded-full border border-emerald-700 bg-emerald-900 px-2.5 py-1 text-[11px] font-semibold text-emerald-300"
        >
          <Crown aria-hidden="true" className="h-3 w-3" />
          Original (Keep)
        </span>
      ) : (
        <button
          type="button"
          data-testid="duplicate-file-set-original"
          onClick={onSetOriginal}
          className="shrink-0 rounded-full border border-slate-700 bg-porcelain px-2.5 py-1 text-[11px] font-semibold text-slate-300 hover:text-slate-100"
        >
          Set as Original
        </button>
      )}
    </div>
  );
}

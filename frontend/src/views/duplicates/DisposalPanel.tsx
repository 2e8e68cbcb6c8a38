// How the selected duplicates are disposed of: the mode, the staging folder for the staging
// mode, the clean button and, for permanent deletion, the confirmation that must come first.

import { Flame, FolderInput, ListChecks, ListX, Recycle, Trash2, TriangleAlert } from "lucide-react";

import PathInput from "../../components/PathInput";
import { formatCount, formatFileSize } from "../../lib/format";
import type { DisposalMode, Selection } from "./duplicateEdits";
import DisposalModeOption from "./DisposalModeOption";

interface DisposalPanelProps {
  mode: DisposalMode;
  onModeChange: (mode: DisposalMode) => void;
  stagingDir: string;
  onStagingDirChange: (path: string) => void;
  selection: Selection;
  disposing: boolean;
  confirmPending: boolean;
  onClean: () => void;
  onConfirm: () => void;
  onCancelConfirm: () => void;
  onSelectAll: () => void;
  onDeselectAll: () => void;
}

export default function DisposalPanel({
  mode,
  onModeChange,
  stagingDir,
  onStagingDirChange,
  selection,
  disposing,
  confirmPending,
  onClean,
  onConfirm,
  onCancelConfirm,
  onSelectAll,
  onDeselectAll,
}: DisposalPanelProps) {
  const count = selection.paths.length;
  return (
    <section data-testid="duplicates-disposal" className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          data-testid="duplicates-select-all"
          onClick={onSelectAll}
          className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200"
        >
          <ListChecks aria-hidden="true" className="h-4 w-4 text-sky-400" />
          Select All Duplicates
        </button>
        <button
          type="button"
          data-testid="duplicates-deselect-all"
          onClick={onDeselectAll}
          className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200"
        >
          <ListX aria-hidden="true" className="h-4 w-4 text-slate-400" />
          Deselect All
        </button>
      </div>

      <div className="flex flex-col gap-2">
        <span className="text-[11px] font-semibold tracking-wider text-slate-400 uppercase">Disposal Mode:</span>
        <div role="radiogroup" aria-label="Disposal Mode" className="flex flex-wrap gap-2">
          <DisposalModeOption
            testId="duplicates-mode-recycle"
            label="Move to Trash (Safe)"
            icon={Recycle}
            checked={mode === "recycle"}
            onChoose={() => {
              onModeChange("recycle");
            }}
          />
          <DisposalModeOption
            testId="duplicates-mode-stage"
            label="Move to Staging Isolation"
            icon={FolderInput}
            checked={mode === "stage"}
            onChoose={() => {
              onModeChange("stage");
            }}
          />
          <DisposalModeOption
            testId="duplicates-mode-delete"
            label="Permanent Shred"
            icon={Flame}
            checked={mode === "delete"}
            danger
            onChoose={() => {
              onModeChange("delete");
            }}
          />
        </div>
      </div>

      {mode === "stage" && (
        <PathInput
          testId="duplicates-staging"
          value={stagingDir}
          onChange={onStagingDirChange}
          mode="folder"
          placeholder="Staging directory path..."
          dialogTitle="Select Staging Directory"
        />
      )}

      <div className="flex justify-end">
        <button
          type="button"
          data-testid="duplicates-clean"
          disabled={disposing || count === 0}
          onClick={onClean}
          className={`flex items-center gap-2 rounded-xl px-5 py-2.5 text-sm font-semibold disabled:opacity-60 ${
            mode === "delete" ? "bg-rose-600 text-rose-100" : "bg-sky-600 text-sky-50"
          }`}
        >
          <Trash2 aria-hidden="true" className={`h-4 w-4 ${disposing ? "animate-pulse" : ""}`} />
          {`Clean ${formatCount(count)} Files (${formatFileSize(selection.bytes)})`}
        </button>
      </div>

      {confirmPending && (
        <div
          role="alertdialog"
          data-testid="duplicates-confirm"
          className="flex flex-col gap-3 rounded-xl border border-rose-800 bg-rose-950 px-4 py-3 md:flex-row md:items-center md:justify-between"
        >
          <p data-testid="duplicates-confirm-text" className="flex items-center gap-2 text-sm font-semibold text-rose-300">
            <TriangleAlert aria-hidden="true" className="h-4 w-4 shrink-0" />
            {`Permanently delete ${formatCount(count)} file(s)? This cannot be undone.`}
          </p>
          <div className="flex shrink-0 gap-2">
            <button
              type="button"
              data-testid="duplicates-confirm-shred"
              disabled={disposing}
              onClick={onConfirm}
              className="rounded-xl bg-rose-600 px-3 py-2 text-sm font-semibold text-rose-100 disabled:opacity-60"
            >
              Confirm Permanent Shred
            </button>
            <button
              type="button"
              data-testid="duplicates-confirm-cancel"
              onClick={onCancelConfirm}
              className="rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-300"
            >
              Cancel
            </button>
          </div>
        </div>
      )}
    </section>
  );
}

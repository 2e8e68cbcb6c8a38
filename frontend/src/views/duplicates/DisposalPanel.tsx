// How the selected duplicates are disposed of: the mode, the staging folder for the staging
// mode, the clean button and, for permanent deletion, the confirmation that must come first.

import { ListChecks, ListX, Trash2, TriangleAlert } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { formatCount, formatFileSize } from "../../lib/format";
import type { DisposalMode, Selection } from "./duplicateEdits";
import DisposalModeOption from "./DisposalModeOption";
import { DISPOSAL_MODES, DUPLICATE_FIELDS } from "./duplicatesText";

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
  const selectionButtons = [
    { testId: "duplicates-select-all", icon: ListChecks, iconClass: "text-sky-400", label: "Select All Duplicates", onClick: onSelectAll },
    { testId: "duplicates-deselect-all", icon: ListX, iconClass: "text-slate-400", label: "Deselect All", onClick: onDeselectAll },
  ];
  return (
    <Panel testId="duplicates-disposal">
      <div className="flex flex-wrap items-center gap-2">
        {selectionButtons.map(({ testId, icon: Icon, iconClass, label, onClick }) => (
          <button
            key={testId}
            type="button"
            data-testid={testId}
            onClick={onClick}
            className="flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200"
          >
            <Icon aria-hidden="true" className={`h-4 w-4 ${iconClass}`} />
            {label}
          </button>
        ))}
      </div>

      <div className="flex flex-col gap-2">
        <span className={FIELD_LABEL_CLASS}>Disposal Mode:</span>
        <div role="radiogroup" aria-label="Disposal Mode" className="flex flex-wrap gap-2">
          {DISPOSAL_MODES.map((choice) => (
            <DisposalModeOption
              key={choice.mode}
              testId={`duplicates-mode-${choice.mode}`}
              label={choice.label}
              icon={choice.icon}
              checked={mode === choice.mode}
              danger={choice.mode === "delete"}
              onChoose={() => {
                onModeChange(choice.mode);
              }}
            />
          ))}
        </div>
      </div>

      {mode === "stage" && (
        <PathInput {...DUPLICATE_FIELDS.staging} value={stagingDir} onChange={onStagingDirChange} />
      )}

      <div className="flex justify-end">
        <ActionButton
          testId="duplicates-clean"
          icon={Trash2}
          label={`Clean ${formatCount(count)} Files (${formatFileSize(selection.bytes)})`}
          running={disposing}
          disabled={disposing || count === 0}
          onClick={onClean}
          className={`flex items-center gap-2 rounded-xl px-5 py-2.5 text-sm font-semibold disabled:opacity-60 ${
            mode === "delete" ? "bg-rose-600 text-rose-100" : "bg-sky-600 text-sky-50"
          }`}
        />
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
    </Panel>
  );
}

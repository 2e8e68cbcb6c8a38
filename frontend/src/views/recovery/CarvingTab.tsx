// "Deep File Signature Carving Engine": an image or device scanned for the headers of the chosen
// file types. Every candidate found starts selected; the table toggles single rows and the
// button above it all of them, and the selection goes on to the extraction tab.

import { ArrowRight, ScanSearch } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ChoiceSelect, { FIELD_LABEL_CLASS } from "../../components/ChoiceSelect";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { formatBytes } from "../../lib/format";
import { useStoreField } from "../../lib/viewStore";
import CandidateTable from "./CandidateTable";
import { carveImage, chooseTab, toggleAllCandidates, toggleSignature } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { ACTIONS, allCandidatesSelected, NO_CANDIDATES, PATH_FIELDS, SIGNATURES, SIZE_SELECTS } from "./recoveryText";

export default function CarvingTab() {
  const [source, setSource] = useStoreField(recoveryStore, "carvingSource");
  const [signatures] = useStoreField(recoveryStore, "signatures");
  const [maxSize, setMaxSize] = useStoreField(recoveryStore, "maxCandidateSize");
  const [report] = useStoreField(recoveryStore, "carveReport");
  const [error] = useStoreField(recoveryStore, "carvingError");
  const [busy] = useStoreField(recoveryStore, "carvingBusy");
  const [selected] = useStoreField(recoveryStore, "selected");

  const allSelected = report !== null && allCandidatesSelected(report.candidates, selected);
  const run = busy ? undefined : () => void carveImage();
  return (
    <div className="flex min-w-0 flex-col gap-6">
      <Panel testId="recovery-carving-panel" icon={ScanSearch} title="Deep File Signature Carving Engine">
        <PathInput {...PATH_FIELDS.carvingSource} value={source} onChange={setSource} onEnter={run} />
        <fieldset className="flex min-w-0 flex-col gap-2">
          <legend className={`mb-1.5 ${FIELD_LABEL_CLASS}`}>File Signatures</legend>
          <div className="grid grid-cols-1 gap-2 sm:grid-cols-2 xl:grid-cols-5">
            {SIGNATURES.map(({ id, label, note }) => (
              <OptionRow
                key={id}
                testId={`recovery-signature-${id}`}
                checked={signatures.includes(id)}
                onChange={() => {
                  toggleSignature(id);
                }}
                disabled={busy}
                boxed
                detail={<span className="font-mono text-[11px]">{note}</span>}
              >
                <span className="font-semibold text-slate-100">{label}</span>
              </OptionRow>
            ))}
          </div>
        </fieldset>
        <div className="flex flex-wrap items-end justify-between gap-4">
          <div className="min-w-56">
            <ChoiceSelect {...SIZE_SELECTS.maxCandidateSize} value={maxSize} onChange={setMaxSize} disabled={busy} />
          </div>
          <ActionButton {...ACTIONS.carving} running={busy} disabled={busy} onClick={() => void carveImage()} />
        </div>
        {error !== null && <ErrorPanel testId="recovery-carving-error" text={error} />}
      </Panel>

      {report !== null && (
        <Panel testId="recovery-carve-report">
          <div className="flex flex-wrap items-center justify-between gap-3">
            <p data-testid="recovery-carve-summary" className="text-sm text-slate-300">
              <span className="font-semibold text-slate-100">{`Found: ${String(report.candidates_found)}`}</span>
              {` • Scanned: ${formatBytes(report.bytes_scanned)} in ${String(report.duration_ms)} ms`}
            </p>
            <div className="flex flex-wrap gap-2">
              <button
                type="button"
                data-testid="recovery-carve-toggle-all"
                disabled={report.candidates.length === 0}
                onClick={toggleAllCandidates}
                className="rounded-xl border border-slate-700 bg-porcelain px-4 py-2 text-sm font-semibold text-slate-200 hover:text-slate-100 disabled:opacity-60"
              >
                {allSelected ? "Deselect All" : "Select All"}
              </button>
              <button
                type="button"
                data-testid="recovery-carve-proceed"
                disabled={selected.length === 0}
                onClick={() => {
                  chooseTab("extraction");
                }}
                className="flex items-center gap-2 rounded-xl bg-emerald-600 px-4 py-2 text-sm font-semibold text-emerald-50 disabled:opacity-60"
              >
                {`Proceed to Extraction (${String(selected.length)})`}
                <ArrowRight aria-hidden="true" className="h-4 w-4" />
              </button>
            </div>
          </div>
          {report.candidates.length === 0 ? (
            <p data-testid="recovery-carve-empty" className="text-sm text-slate-400">
              {NO_CANDIDATES}
            </p>
          ) : (
            <CandidateTable candidates={report.candidates} selected={selected} />
          )}
        </Panel>
      )}
    </div>
  );
}

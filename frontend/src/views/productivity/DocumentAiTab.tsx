// "Guarded Document AI": the privacy boundary and the operator's consent, then one document
// classified on this machine by the back end's keyword rules. The report is machine-made and
// says so; without consent nothing is sent.

import { BrainCircuit, ShieldCheck, X } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { useStoreField } from "../../lib/viewStore";
import DocumentReportPanel from "./DocumentReportPanel";
import { analyzeDocument, changeAiPath, dismissAiError } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { ACTIONS, PATH_FIELDS } from "./productivityText";

// The field keeps a usable width beside its button.
const FILE_FIELD = { className: "min-w-64 flex-1", mode: "file" as const, filters: [...fileFilterPresets.document] };

export default function DocumentAiTab() {
  const [path] = useStoreField(productivityStore, "aiPath");
  const [optIn, setOptIn] = useStoreField(productivityStore, "aiOptIn");
  const [report] = useStoreField(productivityStore, "aiReport");
  const [error] = useStoreField(productivityStore, "aiError");
  const [busy] = useStoreField(productivityStore, "aiBusy");

  const canAnalyze = !busy && path.trim() !== "";
  const analyze = () => void analyzeDocument();
  return (
    <div data-testid="productivity-ai-panel" className="flex min-w-0 flex-col gap-6">
      <section
        data-testid="productivity-ai-policy"
        className="flex min-w-0 flex-col gap-3 rounded-2xl border border-emerald-800 bg-emerald-950 p-6"
      >
        <h3 className="flex items-center gap-2 text-base font-bold text-emerald-200">
          <ShieldCheck aria-hidden="true" className="h-5 w-5" />
          Guarded Local AI Policy &amp; Privacy Boundary
        </h3>
        <p className="text-sm text-emerald-300">
          Per the QRV Master Doctrine, no file contents or metadata are ever transmitted to external AI services or
          cloud vendors without explicit operator opt-in. Processing occurs within secure local boundaries.
        </p>
        <OptionRow testId="productivity-ai-opt-in" checked={optIn} onChange={setOptIn}>
          I explicitly authorize AI document classification and feature extraction
        </OptionRow>
      </section>
      <Panel title="Document Analysis" icon={BrainCircuit}>
        <div className="flex flex-wrap items-end gap-3">
          <PathInput
            {...PATH_FIELDS.document}
            {...FILE_FIELD}
            value={path}
            onChange={changeAiPath}
            onEnter={canAnalyze ? analyze : undefined}
            disabled={busy}
          />
          <ActionButton {...ACTIONS.analyze} icon={BrainCircuit} running={busy} disabled={!canAnalyze} onClick={analyze} />
        </div>
        {error !== null && (
          <div className="flex items-start gap-2">
            <div className="min-w-0 flex-1">
              <ErrorPanel testId="productivity-ai-error" text={error} />
            </div>
            <ActionButton
              testId="productivity-ai-error-dismiss"
              icon={X}
              label="Dismiss"
              running={false}
              disabled={false}
              onClick={dismissAiError}
              className="mt-2 flex shrink-0 items-center gap-1 rounded-lg border border-rose-800 px-2 py-0.5 text-xs font-semibold text-rose-200"
            />
          </div>
        )}
      </Panel>
      {report !== null && <DocumentReportPanel report={report} />}
    </div>
  );
}

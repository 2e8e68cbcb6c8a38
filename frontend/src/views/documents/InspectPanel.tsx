// "Inspect & Sanitize": the facts of one PDF, and a scrub of its metadata into a copy beside it
// (the source with "_sanitized.pdf" for its ".pdf"), which is then inspected in its place.
// Enter in the path field inspects.

import { Eraser, ScanSearch } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import { documentsStore } from "./documentsStore";
import { changeSource, chooseSource, inspect, scrub } from "./pdfActions";
import PdfFacts from "./PdfFacts";

export default function InspectPanel() {
  const [source] = useStoreField(documentsStore, "source");
  const [inspection] = useStoreField(documentsStore, "inspection");
  const [busy] = useStoreField(documentsStore, "busy");
  const [running] = useStoreField(documentsStore, "running");
  const [error] = useStoreField(documentsStore, "error");
  const [notice] = useStoreField(documentsStore, "notice");

  const blank = cleanPath(source) === "";
  const canRun = !busy && !blank;
  return (
    <section
      data-testid="documents-inspect-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-base font-bold text-white">PDF Metadata Inspection &amp; Privacy Scrubbing</h3>
      <div className="flex flex-wrap items-start gap-3">
        <PathInput
          testId="documents-inspect-source"
          className="min-w-64 flex-1"
          value={source}
          onChange={changeSource}
          onSelect={chooseSource}
          onEnter={canRun ? () => void inspect() : undefined}
          mode="file"
          filters={[...fileFilterPresets.pdf]}
          placeholder="/home/user/Documents/ConfidentialReport.pdf"
          dialogTitle="Select PDF Document to Inspect"
        />
        <ActionButton
          testId="documents-inspect"
          icon={ScanSearch}
          label="Inspect"
          busyLabel="Reading..."
          running={running === "inspect"}
          disabled={!canRun}
          onClick={() => void inspect()}
          tone="read"
        />
      </div>
      {notice !== null && (
        <p
          role="status"
          data-testid="documents-notice"
          className="rounded-xl border border-emerald-800 bg-emerald-950 px-4 py-2.5 text-sm break-all text-emerald-300"
        >
          {notice}
        </p>
      )}
      {error !== null && <ErrorPanel testId="documents-error" text={error} />}
      {inspection !== null && (
        <>
          <PdfFacts facts={inspection.facts} />
          <div className="flex justify-end">
            <ActionButton
              testId="documents-scrub"
              icon={Eraser}
              label="Scrub & Sanitize PDF"
              running={running === "scrub"}
              disabled={!canRun}
              onClick={() => void scrub()}
            />
          </div>
        </>
      )}
    </section>
  );
}

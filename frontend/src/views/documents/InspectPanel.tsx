// "Inspect & Sanitize": the facts of one PDF, and a scrub of its metadata into a copy beside it
// (the source with "_sanitized.pdf" for its ".pdf"), which is then inspected in its place.
// Enter in the path field inspects.

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import { inspect, scrub } from "./pdfActions";
import PdfFacts from "./PdfFacts";
import PdfSourceField from "./PdfSourceField";
import { PDF_BUTTONS, PDF_FIELDS } from "./pdfText";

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
    <Panel testId="documents-inspect-panel" title="PDF Metadata Inspection & Privacy Scrubbing">
      <div className="flex flex-wrap items-start gap-3">
        <PdfSourceField field={PDF_FIELDS.inspectSource} className="min-w-64 flex-1" onEnter={canRun ? () => void inspect() : undefined} />
        <ActionButton {...PDF_BUTTONS.inspect} running={running === "inspect"} disabled={!canRun} onClick={() => void inspect()} />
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
            <ActionButton {...PDF_BUTTONS.scrub} running={running === "scrub"} disabled={!canRun} onClick={() => void scrub()} />
          </div>
        </>
      )}
    </Panel>
  );
}

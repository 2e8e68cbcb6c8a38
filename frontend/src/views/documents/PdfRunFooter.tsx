// The foot of the split, merge and rotate panels: the panel's action on the right, then the
// PDF Suite's one error and the panel's last answer. The busy label shows on the action that
// holds the suite's busy flag.

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import OperationResult from "./OperationResult";
import { PDF_BUTTONS } from "./pdfText";

type PdfRun = "split" | "merge" | "rotate";

interface PdfRunFooterProps {
  run: PdfRun;
  canRun: boolean;
  onRun: () => Promise<void>;
  /** Lists the files the answer names (a split writes several). */
  showFiles?: boolean;
}

export default function PdfRunFooter({ run, canRun, onRun, showFiles = false }: PdfRunFooterProps) {
  const [running] = useStoreField(documentsStore, "running");
  const [error] = useStoreField(documentsStore, "error");
  const [result] = useStoreField(documentsStore, `${run}Result`);
  return (
    <>
      <div className="flex justify-end">
        <ActionButton {...PDF_BUTTONS[run]} running={running === run} disabled={!canRun} onClick={() => void onRun()} />
      </div>
      {error !== null && <ErrorPanel testId="documents-error" text={error} />}
      {result !== null && <OperationResult testId={`documents-${run}-result`} result={result} showFiles={showFiles} />}
    </>
  );
}

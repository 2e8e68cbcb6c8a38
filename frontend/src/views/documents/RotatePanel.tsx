// "Rotate Pages": turn all pages, or the listed ones, by 90, 180 or 270 degrees clockwise into
// a new file. The output follows the source (with "_rotated.pdf") until the user edits it.
// Enter in any field of the panel rotates.

import { RotateCw } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { fileFilterPresets } from "../../lib/fileFilters";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import ActionButton from "../../components/ActionButton";
import OperationResult from "./OperationResult";
import { changeRotateOutput, changeSource, chooseSource, rotate } from "./pdfActions";
import { ROTATIONS, isRotation } from "./pdfText";
import TextField from "./TextField";

const LABEL = "text-[11px] font-semibold tracking-wider text-slate-400 uppercase";

export default function RotatePanel() {
  const [source] = useStoreField(documentsStore, "source");
  const [output] = useStoreField(documentsStore, "rotateOutput");
  const [rotation, setRotation] = useStoreField(documentsStore, "rotation");
  const [pagesText, setPagesText] = useStoreField(documentsStore, "pagesText");
  const [result] = useStoreField(documentsStore, "rotateResult");
  const [busy] = useStoreField(documentsStore, "busy");
  const [running] = useStoreField(documentsStore, "running");
  const [error] = useStoreField(documentsStore, "error");

  const canRun = !busy && cleanPath(source) !== "" && cleanPath(output) !== "";
  const onEnter = canRun ? () => void rotate() : undefined;
  return (
    <section
      data-testid="documents-rotate-panel"
      className="flex flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
    >
      <h3 className="text-base font-bold text-white">Rotate PDF Pages</h3>
      <PathInput
        testId="documents-rotate-source"
        label="Source PDF File"
        value={source}
        onChange={changeSource}
        onSelect={chooseSource}
        onEnter={onEnter}
        mode="file"
        filters={[...fileFilterPresets.pdf]}
        placeholder="/home/user/Docs/Document.pdf"
        dialogTitle="Select PDF File to Rotate"
      />
      <PathInput
        testId="documents-rotate-output"
        label="Output PDF File"
        value={output}
        onChange={changeRotateOutput}
        onEnter={onEnter}
        mode="save"
        defaultName="Document_Rotated.pdf"
        filters={[...fileFilterPresets.pdf]}
        placeholder="/home/user/Docs/Document_Rotated.pdf"
        dialogTitle="Save Rotated PDF As"
      />
      <div className="grid gap-4 md:grid-cols-2">
        <label className="flex min-w-0 flex-col gap-1.5">
          <span className={LABEL}>Rotation Degrees</span>
          <select
            data-testid="documents-rotate-degrees"
            value={rotation}
            onChange={(event) => {
              const value = Number(event.target.value);
              if (isRotation(value)) setRotation(value);
            }}
            className="rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm text-slate-100"
          >
            {ROTATIONS.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <TextField
          testId="documents-rotate-pages"
          label="Pages to Rotate (leave blank for all)"
          value={pagesText}
          onChange={setPagesText}
          placeholder="e.g. 1, 3, 5"
          onEnter={onEnter}
        />
      </div>
      <div className="flex justify-end">
        <ActionButton
          testId="documents-rotate"
          icon={RotateCw}
          label="Rotate PDF"
          busyLabel="Rotating..."
          running={running === "rotate"}
          disabled={!canRun}
          onClick={() => void rotate()}
        />
      </div>
      {error !== null && <ErrorPanel testId="documents-error" text={error} />}
      {result !== null && <OperationResult testId="documents-rotate-result" result={result} />}
    </section>
  );
}

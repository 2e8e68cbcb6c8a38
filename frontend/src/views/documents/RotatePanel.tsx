// "Rotate Pages": turn all pages, or the listed ones, by 90, 180 or 270 degrees clockwise into
// a new file. The output follows the source (with "_rotated.pdf") until the user edits it.
// Enter in any field of the panel rotates.

import ChoiceSelect from "../../components/ChoiceSelect";
import Panel from "../../components/Panel";
import PathInput from "../../components/PathInput";
import TextField from "../../components/TextField";
import { cleanPath } from "../../lib/paths";
import { useStoreField } from "../../lib/viewStore";
import { documentsStore } from "./documentsStore";
import { changeRotateOutput, rotate } from "./pdfActions";
import { PDF_FIELDS, PDF_TEXT_FIELDS, ROTATIONS } from "./pdfText";
import PdfRunFooter from "./PdfRunFooter";
import PdfSourceField from "./PdfSourceField";

export default function RotatePanel() {
  const [source] = useStoreField(documentsStore, "source");
  const [output] = useStoreField(documentsStore, "rotateOutput");
  const [rotation, setRotation] = useStoreField(documentsStore, "rotation");
  const [pagesText, setPagesText] = useStoreField(documentsStore, "pagesText");
  const [busy] = useStoreField(documentsStore, "busy");

  const canRun = !busy && cleanPath(source) !== "" && cleanPath(output) !== "";
  const onEnter = canRun ? () => void rotate() : undefined;
  return (
    <Panel testId="documents-rotate-panel" title="Rotate PDF Pages">
      <PdfSourceField field={PDF_FIELDS.rotateSource} onEnter={onEnter} />
      <PathInput {...PDF_FIELDS.rotateOutput} value={output} onChange={changeRotateOutput} onEnter={onEnter} />
      <div className="grid gap-4 md:grid-cols-2">
        <ChoiceSelect testId="documents-rotate-degrees" label="Rotation Degrees" value={rotation} onChange={setRotation} choices={ROTATIONS} />
        <TextField {...PDF_TEXT_FIELDS.rotatePages} value={pagesText} onChange={setPagesText} onEnter={onEnter} />
      </div>
      <PdfRunFooter run="rotate" canRun={canRun} onRun={rotate} />
    </Panel>
  );
}

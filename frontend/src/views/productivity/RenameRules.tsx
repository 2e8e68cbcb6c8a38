// "Rename Transformation Rules": prefix, suffix, search and replace, optional numbering (start
// and zero padding, shown when numbering is on) and lower-case extensions. Enter in a text box
// makes the preview when it can be made.

import OptionRow from "../../components/OptionRow";
import Panel from "../../components/Panel";
import { useStoreField } from "../../lib/viewStore";
import { previewRename } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import { NUMBERING_FIELDS, RULE_TEXT_FIELDS } from "./productivityText";
import RuleTextField from "./RuleTextField";

export default function RenameRules() {
  const [numbering, setNumbering] = useStoreField(productivityStore, "addNumbering");
  const [lowercase, setLowercase] = useStoreField(productivityStore, "lowercaseExtension");
  const [paths] = useStoreField(productivityStore, "renamePaths");
  const [previewBusy] = useStoreField(productivityStore, "previewBusy");

  const onEnter = paths.length > 0 && !previewBusy ? () => void previewRename() : undefined;
  return (
    <Panel title="Rename Transformation Rules">
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {RULE_TEXT_FIELDS.map((entry) => (
          <RuleTextField key={entry.field} entry={entry} onEnter={onEnter} />
        ))}
      </div>
      <OptionRow testId="productivity-rule-numbering" checked={numbering} onChange={setNumbering}>
        Append Sequential Numbering
      </OptionRow>
      {numbering && (
        <div className="grid grid-cols-2 gap-3 pl-6">
          {NUMBERING_FIELDS.map((entry) => (
            <RuleTextField key={entry.field} entry={entry} digits onEnter={onEnter} />
          ))}
        </div>
      )}
      <OptionRow testId="productivity-rule-lowercase" checked={lowercase} onChange={setLowercase}>
        Normalize Extensions to Lowercase
      </OptionRow>
    </Panel>
  );
}

// "Rename Transformation Rules": prefix, suffix, search and replace, optional numbering (start
// and zero padding, shown when numbering is on) and lower-case extensions. Enter in a text box
// makes the preview when it can be made.

import { useStoreField } from "../../lib/viewStore";
import CheckField from "./CheckField";
import { previewRename } from "./productivityActions";
import { productivityStore } from "./productivityStore";
import RuleTextField from "./RuleTextField";

export default function RenameRules() {
  const [prefix, setPrefix] = useStoreField(productivityStore, "prefix");
  const [suffix, setSuffix] = useStoreField(productivityStore, "suffix");
  const [search, setSearch] = useStoreField(productivityStore, "searchPattern");
  const [replace, setReplace] = useStoreField(productivityStore, "replaceWith");
  const [numbering, setNumbering] = useStoreField(productivityStore, "addNumbering");
  const [start, setStart] = useStoreField(productivityStore, "numberingStart");
  const [padding, setPadding] = useStoreField(productivityStore, "numberingPadding");
  const [lowercase, setLowercase] = useStoreField(productivityStore, "lowercaseExtension");
  const [paths] = useStoreField(productivityStore, "renamePaths");
  const [previewBusy] = useStoreField(productivityStore, "previewBusy");

  const onEnter = paths.length > 0 && !previewBusy ? () => void previewRename() : undefined;
  return (
    <section className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
      <h3 className="text-base font-bold text-white">Rename Transformation Rules</h3>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        <RuleTextField
          testId="productivity-rule-prefix"
          label="Prefix"
          value={prefix}
          onChange={setPrefix}
          placeholder="e.g. ARCHIVE_"
          onEnter={onEnter}
        />
        <RuleTextField
          testId="productivity-rule-suffix"
          label="Suffix"
          value={suffix}
          onChange={setSuffix}
          placeholder="e.g. _FINAL"
          onEnter={onEnter}
        />
        <RuleTextField
          testId="productivity-rule-search"
          label="Search Pattern"
          value={search}
          onChange={setSearch}
          placeholder="e.g. draft"
          onEnter={onEnter}
        />
        <RuleTextField
          testId="productivity-rule-replace"
          label="Replace With"
          value={replace}
          onChange={setReplace}
          placeholder="e.g. approved"
          onEnter={onEnter}
        />
      </div>
      <CheckField testId="productivity-rule-numbering" checked={numbering} onChange={setNumbering}>
        Append Sequential Numbering
      </CheckField>
      {numbering && (
        <div className="grid grid-cols-2 gap-3 pl-6">
          <RuleTextField
            testId="productivity-rule-start"
            label="Start:"
            value={start}
            onChange={setStart}
            digits
            onEnter={onEnter}
          />
          <RuleTextField
            testId="productivity-rule-padding"
            label="Zero Padding:"
            value={padding}
            onChange={setPadding}
            digits
            onEnter={onEnter}
          />
        </div>
      )}
      <CheckField testId="productivity-rule-lowercase" checked={lowercase} onChange={setLowercase}>
        Normalize Extensions to Lowercase
      </CheckField>
    </section>
  );
}

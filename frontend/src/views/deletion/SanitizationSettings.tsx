// The settings of the run: overwrite standard, media class (set from the preflight's detection,
// changeable by the user) and the two per-file options.

import ChoiceSelect from "../../components/ChoiceSelect";
import OptionRow from "../../components/OptionRow";
import { useStoreField } from "../../lib/viewStore";
import { deletionStore } from "./deletionStore";
import { SETTING_SELECTS } from "./deletionText";

/** The per-file options, each kept in the store field of its name. */
const OPTIONS = [
  { field: "verifyPasses", testId: "deletion-verify-passes", label: "Verify passes by reading back overwritten sectors" },
  { field: "renameBeforeDelete", testId: "deletion-rename", label: "Obfuscate filename in filesystem table before unlinking" },
] as const;

export default function SanitizationSettings() {
  const [algorithm, setAlgorithm] = useStoreField(deletionStore, "algorithm");
  const [mediaType, setMediaType] = useStoreField(deletionStore, "mediaType");
  const [executing] = useStoreField(deletionStore, "executing");

  return (
    <div data-testid="deletion-settings" className="@container flex min-w-0 flex-col gap-4">
      <div className="grid grid-cols-1 gap-4 @3xl:grid-cols-2">
        <ChoiceSelect {...SETTING_SELECTS.algorithm} value={algorithm} onChange={setAlgorithm} disabled={executing} />
        <ChoiceSelect {...SETTING_SELECTS.mediaType} value={mediaType} onChange={setMediaType} disabled={executing} />
      </div>
      <div className="grid grid-cols-1 gap-3 @xl:grid-cols-2">
        {OPTIONS.map((option) => (
          <SettingOption key={option.field} {...option} disabled={executing} />
        ))}
      </div>
    </div>
  );
}

interface SettingOptionProps {
  field: (typeof OPTIONS)[number]["field"];
  testId: string;
  label: string;
  disabled: boolean;
}

function SettingOption({ field, testId, label, disabled }: SettingOptionProps) {
  const [checked, setChecked] = useStoreField(deletionStore, field);
  return (
    <OptionRow testId={testId} checked={checked} onChange={setChecked} disabled={disabled} boxed>
      {label}
    </OptionRow>
  );
}

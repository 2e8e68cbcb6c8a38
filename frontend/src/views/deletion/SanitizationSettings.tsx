// The settings of the run: overwrite standard, media class (set from the preflight's detection,
// changeable by the user) and the two per-file options.

import { useStoreField } from "../../lib/viewStore";
import ChoiceSelect from "../media/ChoiceSelect";
import { deletionStore } from "./deletionStore";
import { ALGORITHMS, MEDIA_TYPES } from "./deletionText";
import OptionBox from "./OptionBox";

export default function SanitizationSettings() {
  const [algorithm, setAlgorithm] = useStoreField(deletionStore, "algorithm");
  const [mediaType, setMediaType] = useStoreField(deletionStore, "mediaType");
  const [verifyPasses, setVerifyPasses] = useStoreField(deletionStore, "verifyPasses");
  const [renameBeforeDelete, setRenameBeforeDelete] = useStoreField(deletionStore, "renameBeforeDelete");
  const [executing] = useStoreField(deletionStore, "executing");

  return (
    <div data-testid="deletion-settings" className="@container flex min-w-0 flex-col gap-4">
      <div className="grid grid-cols-1 gap-4 @3xl:grid-cols-2">
        <ChoiceSelect
          testId="deletion-algorithm"
          label="Sanitization Standard"
          choices={ALGORITHMS}
          value={algorithm}
          onChange={setAlgorithm}
          disabled={executing}
        />
        <ChoiceSelect
          testId="deletion-media-type"
          label="Media Architecture"
          choices={MEDIA_TYPES}
          value={mediaType}
          onChange={setMediaType}
          disabled={executing}
        />
      </div>
      <div className="grid grid-cols-1 gap-3 @xl:grid-cols-2">
        <OptionBox
          testId="deletion-verify-passes"
          label="Verify passes by reading back overwritten sectors"
          checked={verifyPasses}
          disabled={executing}
          onChange={setVerifyPasses}
        />
        <OptionBox
          testId="deletion-rename"
          label="Obfuscate filename in filesystem table before unlinking"
          checked={renameBeforeDelete}
          disabled={executing}
          onChange={setRenameBeforeDelete}
        />
      </div>
    </div>
  );
}

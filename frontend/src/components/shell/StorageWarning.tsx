// Shown under the header for the whole run when the back end fell back to a database in
// memory: nothing of this session will be kept.

import { displayText } from "../../lib/format";
import FrameAlert from "./FrameAlert";

interface StorageWarningProps {
  warning: string | null;
}

export default function StorageWarning({ warning }: StorageWarningProps) {
  return (
    <FrameAlert testId="storage-warning" tone="warning" title="Session data is not being saved">
      <p data-testid="storage-warning-text" className="mt-0.5 text-sm break-words text-amber-300">
        {displayText(warning)}
      </p>
    </FrameAlert>
  );
}

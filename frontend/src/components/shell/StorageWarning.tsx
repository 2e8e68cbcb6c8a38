// Shown under the header for the whole run when the back end fell back to a database in
// memory: nothing of this session will be kept.

import { TriangleAlert } from "lucide-react";

import { displayText } from "../../lib/format";

interface StorageWarningProps {
  warning: string | null;
}

export default function StorageWarning({ warning }: StorageWarningProps) {
  return (
    <div
      role="alert"
      data-testid="storage-warning"
      className="mx-6 mt-4 flex shrink-0 items-start gap-3 rounded-2xl border border-amber-800 bg-amber-900 px-4 py-3"
    >
      <TriangleAlert aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-amber-400" />
      <div className="min-w-0">
        <p className="text-sm font-semibold text-amber-200">Session data is not being saved</p>
        <p data-testid="storage-warning-text" className="mt-0.5 text-sm break-words text-amber-300">
          {displayText(warning)}
        </p>
      </div>
    </div>
  );
}

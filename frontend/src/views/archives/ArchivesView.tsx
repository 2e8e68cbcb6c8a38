// The Archives page: inspect a ZIP or TAR archive and extract it safely, or pack files and
// folders into a new archive. The two tabs share one error banner. All state lives in
// archivesStore and what the page does in archivesActions, so both survive switching tabs and
// leaving the page while the program runs.

import { Archive, TriangleAlert } from "lucide-react";

import TabButtons from "../../components/TabButtons";
import ViewHeader from "../../components/ViewHeader";
import { useStoreField } from "../../lib/viewStore";
import { partialExtractionText } from "./archiveText";
import { chooseTab } from "./archivesActions";
import { type ArchivesTab, archivesStore } from "./archivesStore";
import CreateTab from "./CreateTab";
import ExtractTab from "./ExtractTab";

const TABS: readonly { id: ArchivesTab; label: string }[] = [
  { id: "extract", label: "Inspect & Extract" },
  { id: "create", label: "Create Archive" },
];

export default function ArchivesView() {
  const [tab] = useStoreField(archivesStore, "tab");
  const [error] = useStoreField(archivesStore, "error");
  const [failedExtractionAt] = useStoreField(archivesStore, "failedExtractionAt");

  return (
    <div data-testid="view-archives" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <ViewHeader
        icon={Archive}
        tone="amber"
        title="Safe Archives & Compression Workflows"
        description="Native multi-format compression engine (ZIP, TAR, TAR.GZ). Built-in active defenses: strict path traversal block, symlink escape rejection, and automated zip-bomb compression ratio enforcement."
      >
        <TabButtons testIdPrefix="archives-tab" choices={TABS} chosen={tab} onChoose={chooseTab} />
      </ViewHeader>

      {error !== null && (
        <div
          role="alert"
          data-testid="archives-error"
          className="flex items-start gap-3 rounded-xl border border-rose-800 bg-rose-950 px-4 py-2.5 text-sm text-rose-300"
        >
          <TriangleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span className="flex min-w-0 flex-1 flex-col gap-1">
            <span data-testid="archives-error-message" className="break-all">
              {error}
            </span>
            {failedExtractionAt !== null && (
              <span data-testid="archives-error-partial" className="break-all">
                {partialExtractionText(failedExtractionAt)}
              </span>
            )}
          </span>
          <button
            type="button"
            data-testid="archives-error-dismiss"
            onClick={() => {
              archivesStore.set({ error: null, failedExtractionAt: null });
            }}
            className="shrink-0 rounded-lg border border-rose-800 px-2 py-0.5 text-xs font-semibold text-rose-300 hover:bg-rose-900"
          >
            Dismiss
          </button>
        </div>
      )}

      {tab === "extract" ? <ExtractTab /> : <CreateTab />}
    </div>
  );
}

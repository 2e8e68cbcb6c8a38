// The entries an extraction left out, each with the back end's reason (an existing file kept,
// a link, a device or FIFO, a type it does not create), in archive order. Only the rows in view
// are rendered: an archive may hold a great many links.

import { CircleSlash } from "lucide-react";

import VirtualList from "../../components/VirtualList";
import type { SkippedEntry } from "../../lib/types";

// A one-line row, before it is measured.
const SKIPPED_ROW_HEIGHT = 30;

interface SkippedEntryListProps {
  entries: SkippedEntry[];
}

export default function SkippedEntryList({ entries }: SkippedEntryListProps) {
  return (
    <VirtualList
      testId="archives-extract-skipped-list"
      role="list"
      maxHeight="12rem"
      count={entries.length}
      itemKey={(index) => `${entries[index]?.path ?? ""}\u0000${String(index)}`}
      estimateHeight={() => SKIPPED_ROW_HEIGHT}
      gap={4}
      renderItem={(index) => {
        const entry = entries[index];
        if (entry === undefined) return null;
        return (
          <div
            role="listitem"
            data-testid="archives-skipped-entry"
            data-path={entry.path}
            data-reason={entry.reason}
            className="flex items-center gap-3 rounded-lg border border-slate-800 bg-porcelain px-3 py-1.5"
          >
            <CircleSlash aria-hidden="true" className="h-3.5 w-3.5 shrink-0 text-amber-400" />
            <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{entry.path}</span>
            <span data-testid="archives-skipped-reason" className="shrink-0 text-xs text-amber-300">
              {entry.reason}
            </span>
          </div>
        );
      }}
    />
  );
}

// What the inspection found: the container's format and entry count, its sizes and ratio, and
// one row per entry in archive order (only those scrolled into view: archives may hold a great
// many entries). Entries the extraction would refuse (the back end's entry-path sandbox) are
// counted in the contents heading and marked on their rows.

import { FileArchive, Gauge, HardDrive, Minimize2, ShieldAlert, ShieldCheck } from "lucide-react";

import { entryRefusal } from "../../lib/entryPaths";
import { formatFileSize } from "../../lib/format";
import type { ArchiveSummary } from "../../lib/types";
import TotalTile from "../../components/TotalTile";
import VirtualList from "../../components/VirtualList";
import ArchiveEntryRow from "./ArchiveEntryRow";
import { traversalText } from "./archiveText";

// A one-line entry row, before it is measured.
const ENTRY_ROW_HEIGHT = 34;

interface ArchiveSummaryPanelProps {
  summary: ArchiveSummary;
}

export default function ArchiveSummaryPanel({ summary }: ArchiveSummaryPanelProps) {
  const entries = Array.isArray(summary.entries) ? summary.entries : [];
  const refused = entries.filter((entry) => entryRefusal(entry.path) !== null).length;
  return (
    <section data-testid="archives-summary" data-archive-path={summary.archive_path} className="flex flex-col gap-4">
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-4">
        <TotalTile
          testId="archives-summary-format"
          icon={FileArchive}
          iconClass="text-sky-400"
          title="Container Format"
          value={summary.archive_type}
          line={`${String(summary.total_entries)} entries`}
        />
        <TotalTile
          testId="archives-summary-uncompressed"
          icon={HardDrive}
          iconClass="text-indigo-400"
          title="Uncompressed Size"
          value={formatFileSize(summary.total_uncompressed_bytes)}
          line="Total extracted bytes"
        />
        <TotalTile
          testId="archives-summary-compressed"
          icon={Minimize2}
          iconClass="text-amber-400"
          title="Compressed Size"
          value={formatFileSize(summary.total_compressed_bytes)}
          line="File on disk"
        />
        <TotalTile
          testId="archives-summary-ratio"
          icon={Gauge}
          iconClass="text-emerald-400"
          title="Compression Ratio"
          value={`${summary.compression_ratio.toFixed(1)}:1`}
          line="Safe (Bomb Shield Active)"
        />
      </div>
      <div className="rounded-2xl border border-slate-800 bg-slate-900/60 p-5">
        <header className="flex flex-wrap items-center justify-between gap-3">
          <h3 data-testid="archives-contents-title" className="text-sm font-bold text-white">
            {`Archive Contents (${String(entries.length)} items)`}
          </h3>
          <span
            data-testid="archives-traversal"
            data-refused={String(refused)}
            className={`flex items-center gap-1.5 text-xs ${refused === 0 ? "text-emerald-400" : "font-semibold text-rose-400"}`}
          >
            {refused === 0 ? (
              <ShieldCheck aria-hidden="true" className="h-3.5 w-3.5" />
            ) : (
              <ShieldAlert aria-hidden="true" className="h-3.5 w-3.5" />
            )}
            {traversalText(refused)}
          </span>
        </header>
        <VirtualList
          testId="archives-entries"
          role="list"
          maxHeight="24rem"
          boxClassName="mt-4"
          count={entries.length}
          itemKey={(index) => `${entries[index]?.path ?? ""}\u0000${String(index)}`}
          estimateHeight={() => ENTRY_ROW_HEIGHT}
          gap={8}
          renderItem={(index) => {
            const entry = entries[index];
            return entry === undefined ? null : <ArchiveEntryRow entry={entry} />;
          }}
        />
      </div>
    </section>
  );
}

// What the inspection found: the container's format and entry count, its sizes and ratio, and
// one row per entry in archive order (only those scrolled into view: archives may hold a great
// many entries). Entries the extraction would refuse (the back end's entry-path sandbox) are
// counted in the contents heading and marked on their rows.

import { FileArchive, Gauge, HardDrive, Minimize2, ShieldAlert, ShieldCheck } from "lucide-react";

import FigureGrid from "../../components/FigureGrid";
import Panel from "../../components/Panel";
import type { TotalTileProps } from "../../components/TotalTile";
import VirtualList from "../../components/VirtualList";
import { entryRefusal } from "../../lib/entryPaths";
import { formatFileSize } from "../../lib/format";
import type { ArchiveSummary } from "../../lib/types";
import ArchiveEntryRow from "./ArchiveEntryRow";
import { traversalText } from "./archiveText";

// A one-line entry row, before it is measured.
const ENTRY_ROW_HEIGHT = 34;

interface ArchiveSummaryPanelProps {
  summary: ArchiveSummary;
}

function figures(summary: ArchiveSummary): TotalTileProps[] {
  const ratio = `${summary.compression_ratio.toFixed(1)}:1`;
  const entries = `${String(summary.total_entries)} entries`;
  return [
    { testId: "archives-summary-format", icon: FileArchive, iconClass: "text-sky-400", title: "Container Format", value: summary.archive_type, line: entries },
    { testId: "archives-summary-uncompressed", icon: HardDrive, iconClass: "text-indigo-400", title: "Uncompressed Size", value: formatFileSize(summary.total_uncompressed_bytes), line: "Total extracted bytes" },
    { testId: "archives-summary-compressed", icon: Minimize2, iconClass: "text-amber-400", title: "Compressed Size", value: formatFileSize(summary.total_compressed_bytes), line: "File on disk" },
    { testId: "archives-summary-ratio", icon: Gauge, iconClass: "text-emerald-400", title: "Compression Ratio", value: ratio, line: "Safe (Bomb Shield Active)" },
  ];
}

export default function ArchiveSummaryPanel({ summary }: ArchiveSummaryPanelProps) {
  const entries = Array.isArray(summary.entries) ? summary.entries : [];
  const refused = entries.filter((entry) => entryRefusal(entry.path) !== null).length;
  const TraversalIcon = refused === 0 ? ShieldCheck : ShieldAlert;
  const traversal = (
    <span
      data-testid="archives-traversal"
      data-refused={String(refused)}
      className={`flex items-center gap-1.5 text-xs ${refused === 0 ? "text-emerald-400" : "font-semibold text-rose-400"}`}
    >
      <TraversalIcon aria-hidden="true" className="h-3.5 w-3.5" />
      {traversalText(refused)}
    </span>
  );
  return (
    <section data-testid="archives-summary" data-archive-path={summary.archive_path} className="flex flex-col gap-4">
      <FigureGrid testId="archives-summary-figures" tiles={figures(summary)} />
      <Panel
        title={`Archive Contents (${String(entries.length)} items)`}
        titleTestId="archives-contents-title"
        badge={traversal}
      >
        <VirtualList
          testId="archives-entries"
          role="list"
          maxHeight="24rem"
          count={entries.length}
          itemKey={(index) => `${entries[index]?.path ?? ""}\u0000${String(index)}`}
          estimateHeight={() => ENTRY_ROW_HEIGHT}
          gap={8}
          renderItem={(index) => {
            const entry = entries[index];
            return entry === undefined ? null : <ArchiveEntryRow entry={entry} />;
          }}
        />
      </Panel>
    </section>
  );
}

// One group of identical files: its position, count, sizes and digest, then one row per file
// (only those on screen: a group may hold thousands of copies).

import { Fingerprint } from "lucide-react";

import VirtualList from "../../components/VirtualList";
import { formatCount, formatFileSize } from "../../lib/format";
import type { DuplicateGroup } from "../../lib/types";
import DuplicateFileRow from "./DuplicateFileRow";
import { FILE_ROW_GAP, FILE_ROW_HEIGHT } from "./groupHeights";

interface DuplicateGroupCardProps {
  group: DuplicateGroup;
  position: number;
  onToggle: (fileIndex: number) => void;
  onSetOriginal: (fileIndex: number) => void;
}

export default function DuplicateGroupCard({ group, position, onToggle, onSetOriginal }: DuplicateGroupCardProps) {
  return (
    <article
      data-testid="duplicate-group"
      data-group-id={group.group_id}
      data-blake3={group.blake3_hash}
      className="rounded-2xl border border-slate-800 bg-slate-900/60 p-5"
    >
      <header className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex flex-wrap items-baseline gap-2">
          <span className="rounded-full bg-sky-800 px-2.5 py-0.5 font-mono text-xs font-bold text-sky-300">
            {`#${String(position)}`}
          </span>
          <span data-testid="duplicate-group-count" className="text-sm font-bold text-white">
            {`${formatCount(group.files.length)} Identical Copies`}
          </span>
          <span data-testid="duplicate-group-sizes" className="text-xs text-slate-400">
            {`(${formatFileSize(group.file_size)} each • ${formatFileSize(group.wasted_bytes)} redundant)`}
          </span>
        </div>
        <span
          data-testid="duplicate-group-hash"
          title={group.blake3_hash}
          className="flex items-center gap-1.5 font-mono text-[11px] text-slate-500"
        >
          <Fingerprint aria-hidden="true" className="h-3.5 w-3.5 text-indigo-400" />
          {`BLAKE3: ${group.blake3_hash.slice(0, 16)}...`}
        </span>
      </header>
      <VirtualList
        role="list"
        className="mt-4"
        count={group.files.length}
        itemKey={(index) => `${group.files[index]?.path ?? ""}\u0000${String(index)}`}
        estimateHeight={() => FILE_ROW_HEIGHT}
        gap={FILE_ROW_GAP}
        renderItem={(index) => {
          const file = group.files[index];
          if (file === undefined) return null;
          return (
            <DuplicateFileRow
              file={file}
              onToggle={() => {
                onToggle(index);
              }}
              onSetOriginal={() => {
                onSetOriginal(index);
              }}
            />
          );
        }}
      />
    </article>
  );
}

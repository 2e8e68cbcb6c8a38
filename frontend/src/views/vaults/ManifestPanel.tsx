// The files a vault holds, as listed by an inspection that opened it (only the rows scrolled into
// view are made).

import { FileLock2 } from "lucide-react";

import ResultCard from "../../components/ResultCard";
import VirtualList from "../../components/VirtualList";
import { formatFileSize } from "../../lib/format";
import type { VaultFileEntry } from "../../lib/types";

// A one-line file row, before it is measured.
const ENTRY_ROW_HEIGHT = 34;

interface ManifestPanelProps {
  files: readonly VaultFileEntry[];
  totalFiles: number;
  totalBytes: number;
}

export default function ManifestPanel({ files, totalFiles, totalBytes }: ManifestPanelProps) {
  return (
    <ResultCard
      testId="vaults-manifest"
      title={`Encrypted Manifest (${String(totalFiles)} files)`}
      titleTestId="vaults-manifest-title"
      icon={FileLock2}
      tone="info"
      aside={
        <span data-testid="vaults-manifest-total" className="font-mono text-xs text-slate-400">
          {formatFileSize(totalBytes)}
        </span>
      }
    >
      <VirtualList
        role="list"
        maxHeight="20rem"
        count={files.length}
        itemKey={(index) => `${files[index]?.relative_path ?? ""}\u0000${String(index)}`}
        estimateHeight={() => ENTRY_ROW_HEIGHT}
        gap={8}
        renderItem={(index) => {
          const file = files[index];
          if (file === undefined) return null;
          return (
            <div
              role="listitem"
              data-testid="vaults-manifest-entry"
              data-path={file.relative_path}
              data-size={String(file.file_size)}
              className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
            >
              <FileLock2 aria-hidden="true" className="h-4 w-4 shrink-0 text-sky-400" />
              <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{file.relative_path}</span>
              <span className="shrink-0 font-mono text-xs text-slate-400">{formatFileSize(file.file_size)}</span>
            </div>
          );
        }}
      />
    </ResultCard>
  );
}

// The files a vault holds, as listed by an inspection that opened it.

import { FileLock2 } from "lucide-react";

import { formatFileSize } from "../../lib/format";
import type { VaultFileEntry } from "../../lib/types";

interface ManifestPanelProps {
  files: readonly VaultFileEntry[];
  totalFiles: number;
  totalBytes: number;
}

export default function ManifestPanel({ files, totalFiles, totalBytes }: ManifestPanelProps) {
  return (
    <section data-testid="vaults-manifest" className="flex flex-col gap-3 rounded-2xl border border-slate-800 bg-slate-900/60 p-5">
      <header className="flex flex-wrap items-center justify-between gap-3">
        <h4 data-testid="vaults-manifest-title" className="text-sm font-bold text-white">
          {`Encrypted Manifest (${String(totalFiles)} files)`}
        </h4>
        <span data-testid="vaults-manifest-total" className="font-mono text-xs text-slate-400">
          {formatFileSize(totalBytes)}
        </span>
      </header>
      <ul className="flex max-h-80 flex-col gap-2 overflow-y-auto">
        {files.map((file, index) => (
          <li
            key={`${file.relative_path}\u0000${String(index)}`}
            data-testid="vaults-manifest-entry"
            data-path={file.relative_path}
            data-size={String(file.file_size)}
            className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
          >
            <FileLock2 aria-hidden="true" className="h-4 w-4 shrink-0 text-sky-400" />
            <span className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">{file.relative_path}</span>
            <span className="shrink-0 font-mono text-xs text-slate-400">{formatFileSize(file.file_size)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// One entry of the inspected archive: folder or file, its path and size, its CRC-32 when the
// archive records one, a tag for an encrypted entry, and a tag (with the back end's refusal
// text as its tooltip) for an entry the extraction would refuse.

import { File, Folder, Lock, ShieldAlert } from "lucide-react";

import { entryRefusal, refusalText } from "../../lib/entryPaths";
import { formatFileSize } from "../../lib/format";
import type { ArchiveEntryInfo } from "../../lib/types";
import { crcHex } from "./archiveText";

interface ArchiveEntryRowProps {
  entry: ArchiveEntryInfo;
}

export default function ArchiveEntryRow({ entry }: ArchiveEntryRowProps) {
  const Icon = entry.is_directory ? Folder : File;
  const refusal = entryRefusal(entry.path);
  return (
    <div
      role="listitem"
      data-testid="archives-entry"
      data-path={entry.path}
      data-directory={entry.is_directory ? "true" : "false"}
      data-refused={refusal ?? "false"}
      className="flex items-center gap-3 rounded-xl border border-slate-800 bg-porcelain px-3 py-2"
    >
      <Icon
        aria-hidden="true"
        className={`h-4 w-4 shrink-0 ${entry.is_directory ? "text-amber-400" : "text-sky-400"}`}
      />
      <span data-testid="archives-entry-path" className="min-w-0 flex-1 font-mono text-xs break-all text-slate-200">
        {entry.path}
      </span>
      <span data-testid="archives-entry-size" className="shrink-0 font-mono text-xs text-slate-400">
        {formatFileSize(entry.uncompressed_size)}
      </span>
      {entry.crc32 > 0 && (
        <span data-testid="archives-entry-crc" className="shrink-0 font-mono text-[11px] text-slate-500">
          {`CRC: ${crcHex(entry.crc32)}`}
        </span>
      )}
      {refusal !== null && (
        <span
          data-testid="archives-entry-refused"
          title={refusalText(entry.path, refusal)}
          className="flex shrink-0 items-center gap-1 rounded-full border border-rose-800 bg-rose-950 px-2 py-0.5 text-[11px] font-semibold text-rose-300"
        >
          <ShieldAlert aria-hidden="true" className="h-3 w-3" />
          Refused: unsafe path
        </span>
      )}
      {entry.is_encrypted && (
        <span
          data-testid="archives-entry-encrypted"
          className="flex shrink-0 items-center gap-1 rounded-full border border-amber-700 bg-amber-950 px-2 py-0.5 text-[11px] font-semibold text-amber-300"
        >
          <Lock aria-hidden="true" className="h-3 w-3" />
          Encrypted
        </span>
      )}
    </div>
  );
}

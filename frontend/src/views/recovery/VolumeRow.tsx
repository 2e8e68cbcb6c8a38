// One mounted volume: its whole name (drive letter or id), label, file system, where it is
// mounted and its device, and its space.

import { formatBytes } from "../../lib/format";
import type { VolumeDescriptor } from "../../lib/types";
import { volumeName, volumePlaces } from "./recoveryText";

interface VolumeRowProps {
  volume: VolumeDescriptor;
}

export default function VolumeRow({ volume }: VolumeRowProps) {
  return (
    <li
      data-testid="recovery-volume"
      className="flex min-w-0 flex-col gap-1 rounded-xl border border-slate-800 bg-porcelain px-4 py-2.5 text-xs"
    >
      <p className="flex min-w-0 flex-wrap items-baseline gap-x-2">
        <span data-testid="recovery-volume-name" className="font-mono font-semibold break-all text-slate-100">
          {volumeName(volume)}
        </span>
        {volume.label !== null && <span className="break-all text-slate-300">{`(${volume.label})`}</span>}
        <span className="text-slate-400">{volume.filesystem_type}</span>
      </p>
      {volumePlaces(volume).map(({ id, label, value }) => (
        <p key={id} data-testid={`recovery-volume-${id}`} className="font-mono break-all text-slate-400">
          {`${label}${value}`}
        </p>
      ))}
      <p className="flex flex-wrap gap-x-4 text-slate-400">
        <span>{`Total: ${formatBytes(volume.total_bytes)}`}</span>
        <span>{`Free: ${formatBytes(volume.free_bytes)}`}</span>
      </p>
    </li>
  );
}

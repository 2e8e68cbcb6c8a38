// One storage device: its name, path, media and bus, and the four buttons that image it, carve
// it, read its partition table or assess its health (the last two start at once).

import { formatBytes } from "../../lib/format";
import { Activity, Disc3, HardDrive, type LucideIcon, ScanSearch, TableProperties } from "lucide-react";

import type { DeviceDescriptor } from "../../lib/types";
import { carveDevice, healthOfDevice, imageDevice, partitionsOfDevice } from "./recoveryActions";

interface DeviceCardProps {
  device: DeviceDescriptor;
}

const BUTTON =
  "flex items-center justify-center gap-1.5 rounded-lg border border-slate-700 bg-porcelain px-3 py-1.5 text-xs font-semibold text-slate-200 hover:text-slate-100";

const DEVICE_ACTIONS: readonly { id: string; icon: LucideIcon; label: string; run: (path: string) => void }[] = [
  { id: "image", icon: Disc3, label: "Image Drive", run: imageDevice },
  { id: "carve", icon: ScanSearch, label: "Scan & Carve", run: carveDevice },
  { id: "partitions", icon: TableProperties, label: "Partitions", run: partitionsOfDevice },
  { id: "health", icon: Activity, label: "Health & TRIM", run: healthOfDevice },
];

export default function DeviceCard({ device }: DeviceCardProps) {
  return (
    <article
      data-testid="recovery-device"
      data-path={device.path}
      className="flex min-w-0 flex-col gap-3 rounded-2xl border border-slate-800 bg-porcelain p-4"
    >
      <div className="flex items-start gap-3">
        <HardDrive aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-sky-400" />
        <div className="min-w-0 flex-1">
          <p data-testid="recovery-device-name" className="font-semibold break-words text-slate-100">
            {device.friendly_name}
          </p>
          <p data-testid="recovery-device-path" className="font-mono text-xs break-all text-slate-400">
            {device.path}
          </p>
        </div>
        <div className="flex shrink-0 flex-col items-end gap-1">
          <span className="rounded-full border border-slate-700 px-2 py-0.5 text-[11px] font-semibold text-slate-300">
            {device.media_type}
          </span>
          {device.is_system && (
            <span
              data-testid="recovery-device-system"
              title="The disk the running system starts from"
              className="rounded-full border border-amber-700 bg-amber-950 px-2 py-0.5 text-[11px] font-semibold text-amber-200"
            >
              System Disk
            </span>
          )}
        </div>
      </div>
      <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-slate-400">
        <span data-testid="recovery-device-capacity">
          Capacity: <span className="font-semibold text-slate-200">{formatBytes(device.size_bytes)}</span>
        </span>
        <span>
          Bus Type: <span className="font-semibold text-slate-200">{device.bus_type}</span>
        </span>
        <span>
          Access: <span className="font-semibold text-emerald-300">Read-Only Safe</span>
        </span>
      </div>
      <div className="grid grid-cols-2 gap-2">
        {DEVICE_ACTIONS.map(({ id, icon: Icon, label, run }) => (
          <button
            key={id}
            type="button"
            data-testid={`recovery-device-${id}`}
            className={BUTTON}
            onClick={() => {
              run(device.path);
            }}
          >
            <Icon aria-hidden="true" className="h-3.5 w-3.5" />
            {label}
          </button>
        ))}
      </div>
    </article>
  );
}

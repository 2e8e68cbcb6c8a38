// "Connected Drives & Logical Volumes": one card per storage device with the buttons that hand
// its path to the other tabs, and below it the mounted volumes.

import { HardDrive } from "lucide-react";

import Panel from "../../components/Panel";
import { useStoreField } from "../../lib/viewStore";
import DeviceCard from "./DeviceCard";
import { recoveryStore } from "./recoveryStore";
import VolumeRow from "./VolumeRow";

export default function DevicesTab() {
  const [devices] = useStoreField(recoveryStore, "devices");
  const [volumes] = useStoreField(recoveryStore, "volumes");

  const counts = (
    <p data-testid="recovery-device-counts" className="text-xs font-semibold text-slate-400">
      {`Volumes: ${String(volumes.length)} • Physical/Logical Units: ${String(devices.length)}`}
    </p>
  );
  return (
    <Panel testId="recovery-devices-panel" icon={HardDrive} title="Connected Drives & Logical Volumes" badge={counts}>
      {devices.length === 0 ? (
        <p data-testid="recovery-devices-empty" className="text-sm text-slate-400">
          No storage devices found.
        </p>
      ) : (
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {devices.map((device) => (
            <DeviceCard key={device.device_id + device.path} device={device} />
          ))}
        </div>
      )}
      {volumes.length > 0 && (
        <div className="flex flex-col gap-3">
          <h4 className="text-sm font-bold text-slate-200">{`Mounted File System Volumes (${String(volumes.length)})`}</h4>
          <ul data-testid="recovery-volumes" className="grid grid-cols-1 gap-2 md:grid-cols-2">
            {volumes.map((volume) => (
              <VolumeRow key={volume.volume_guid + (volume.device_path ?? "")} volume={volume} />
            ))}
          </ul>
        </div>
      )}
    </Panel>
  );
}

// "Lawful Mobile Device Backup Inspector": what kind of backup a folder or archive is, how much
// it holds, which kinds of data it carries and whether it is encrypted. Nothing is decrypted or
// unpacked. The hint names where such backups are kept on Linux.

import { Lock, LockOpen } from "lucide-react";

import FactGrid, { type Fact } from "../../components/FactGrid";
import Panel from "../../components/Panel";
import { formatBytes } from "../../lib/format";
import type { MobileBackupInspection } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import CheckPanel from "./CheckPanel";
import Pill, { type PillProps } from "../../components/Pill";
import { inspectBackup } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { ENCRYPTED_BACKUP_NOTE } from "./recoveryText";

export default function MobileTab() {
  const [inspection] = useStoreField(recoveryStore, "mobileInspection");
  return (
    <div className="flex min-w-0 flex-col gap-6">
      <CheckPanel kind="mobile" run={inspectBackup} intro={<BackupIntro />} />

      {inspection !== null && (
        <Panel testId="recovery-mobile-result" className="@container">
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="min-w-0">
              <h4 data-testid="recovery-mobile-device" className="text-base font-bold break-words text-white">
                {inspection.device_name ?? "Mobile Device Backup"}
              </h4>
              <p data-testid="recovery-mobile-platform" className="text-sm text-slate-300">
                {inspection.platform}
              </p>
              <p data-testid="recovery-mobile-inspected" className="font-mono text-xs text-slate-400">{`Inspected: ${inspection.backup_timestamp ?? "Unknown"}`}</p>
            </div>
            <Pill {...encryptionPill(inspection.is_encrypted)} />
          </div>
          <FactGrid testId="recovery-mobile-facts" facts={backupFacts(inspection)} />
          <ul data-testid="recovery-mobile-categories" className="flex flex-wrap gap-2">
            {inspection.available_categories.map((category) => (
              <li
                key={category}
                className="rounded-full border border-sky-800 bg-sky-950 px-3 py-1 text-xs font-semibold text-sky-300"
              >
                {category}
              </li>
            ))}
          </ul>
          {inspection.is_encrypted && (
            <p
              data-testid="recovery-mobile-encrypted-note"
              className="rounded-xl border border-amber-800 bg-amber-950 px-4 py-2.5 text-sm text-amber-300"
            >
              <span className="font-semibold">Hardware Encryption Detected: </span>
              {ENCRYPTED_BACKUP_NOTE}
            </p>
          )}
        </Panel>
      )}
    </div>
  );
}

/** What a mobile backup holds, above the list of its data categories. */
function backupFacts(inspection: MobileBackupInspection): Fact[] {
  return [
    { key: "files", label: "Total File Count", value: inspection.total_files.toLocaleString() },
    { key: "size", label: "Total Backup Size", value: formatBytes(inspection.total_size_bytes) },
    { key: "categories", label: "Data Categories", value: `${String(inspection.available_categories.length)} Identified` },
  ];
}

/** What the inspector reads and never does, and where such backups are kept on Linux. */
function BackupIntro() {
  return (
    <>
      <p className="text-sm text-slate-300">
        Lawfully inspects user-authorized and unlocked iOS iTunes/Finder directories and Android ADB (.ab) backups.
        QRV does not promise or attempt lock code / PIN bypassing, preserving ethical and legal compliance.
      </p>
      <div data-testid="recovery-mobile-hint" className="flex flex-col gap-1 text-xs text-slate-400">
        <p>
          Standard iOS backup path:{" "}
          <code className="font-mono break-all text-slate-200">&lt;folder given to idevicebackup2&gt;/&lt;UDID&gt;</code>
          {"; copied from a Mac: "}
          <code className="font-mono break-all text-slate-200">~/Library/Application Support/MobileSync/Backup/&lt;UDID&gt;</code>
        </p>
        <p>
          Android ADB backup: <code className="font-mono text-slate-200">backup.ab</code>
          {" in the folder where adb backup ran, or the file named with -f"}
        </p>
      </div>
    </>
  );
}

/** Whether the backup's payload is encrypted, as a pill beside the device's name. */
function encryptionPill(encrypted: boolean): PillProps {
  return encrypted
    ? { testId: "recovery-mobile-encryption", text: "Encrypted Payload", tone: "amber", icon: Lock }
    : { testId: "recovery-mobile-encryption", text: "Unencrypted (Accessible)", tone: "emerald", icon: LockOpen };
}

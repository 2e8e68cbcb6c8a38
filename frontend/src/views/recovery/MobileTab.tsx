// "Lawful Mobile Device Backup Inspector": what kind of backup a folder or archive is, how much
// it holds, which kinds of data it carries and whether it is encrypted. Nothing is decrypted or
// unpacked. The hint names where such backups are kept on Linux.

import { Lock, LockOpen, Smartphone } from "lucide-react";

import FactGrid from "../../components/FactGrid";
import ResultCard from "../../components/ResultCard";
import { formatBytes } from "../../lib/format";
import { useStoreField } from "../../lib/viewStore";
import CheckPanel from "./CheckPanel";
import { inspectBackup } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { categoryCount, ENCRYPTED_BACKUP_NOTE } from "./recoveryText";

export default function MobileTab() {
  const [inspection] = useStoreField(recoveryStore, "mobileInspection");
  return (
    <div className="flex min-w-0 flex-col gap-6">
      <CheckPanel kind="mobile" run={inspectBackup} intro={<BackupIntro />} />

      {inspection !== null && (
        <ResultCard
          testId="recovery-mobile-result"
          titleTestId="recovery-mobile-device"
          title={inspection.device_name ?? "Mobile Device Backup"}
          icon={Smartphone}
          tone="info"
          aside={<EncryptionBadge encrypted={inspection.is_encrypted} />}
        >
          <div className="flex min-w-0 flex-col">
            <p data-testid="recovery-mobile-platform" className="text-sm text-slate-300">
              {inspection.platform}
            </p>
            <p className="font-mono text-xs text-slate-400">{`Timestamp: ${inspection.backup_timestamp ?? "Unknown"}`}</p>
          </div>
          <FactGrid
            testId="recovery-mobile-facts"
            facts={[
              { key: "files", label: "Total File Count", value: inspection.total_files.toLocaleString() },
              { key: "size", label: "Total Backup Size", value: formatBytes(inspection.total_size_bytes) },
              { key: "categories", label: "Data Categories", value: categoryCount(inspection.available_categories) },
            ]}
          />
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
        </ResultCard>
      )}
    </div>
  );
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
function EncryptionBadge({ encrypted }: { encrypted: boolean }) {
  const Icon = encrypted ? Lock : LockOpen;
  return (
    <span
      data-testid="recovery-mobile-encryption"
      className={`flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-semibold ${
        encrypted ? "border-amber-800 bg-amber-950 text-amber-300" : "border-emerald-800 bg-emerald-950 text-emerald-300"
      }`}
    >
      <Icon aria-hidden="true" className="h-3.5 w-3.5" />
      {encrypted ? "Encrypted Payload" : "Unencrypted (Accessible)"}
    </span>
  );
}

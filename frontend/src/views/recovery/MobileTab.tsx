// "Lawful Mobile Device Backup Inspector": what kind of backup a folder or archive is, how much
// it holds, which kinds of data it carries and whether it is encrypted. Nothing is decrypted or
// unpacked. The hint names where such backups are kept on Linux.

import { Lock, LockOpen, Smartphone } from "lucide-react";

import ErrorPanel from "../../components/ErrorPanel";
import PathInput from "../../components/PathInput";
import { formatBytes } from "../../lib/format";
import { useStoreField } from "../../lib/viewStore";
import ActionButton from "../../components/ActionButton";
import FactGrid from "./FactGrid";
import PanelHeading from "./PanelHeading";
import { inspectBackup } from "./recoveryActions";
import { recoveryStore } from "./recoveryStore";
import { ENCRYPTED_BACKUP_NOTE } from "./recoveryText";

export default function MobileTab() {
  const [path, setPath] = useStoreField(recoveryStore, "mobilePath");
  const [inspection] = useStoreField(recoveryStore, "mobileInspection");
  const [error] = useStoreField(recoveryStore, "mobileError");
  const [busy] = useStoreField(recoveryStore, "mobileBusy");

  return (
    <div className="flex min-w-0 flex-col gap-6">
      <section
        data-testid="recovery-mobile-panel"
        className="flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
      >
        <PanelHeading icon={Smartphone} title="Lawful Mobile Device Backup Inspector" badge="Lawful Export Boundary" />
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
        <PathInput
          testId="recovery-mobile-path"
          label="Mobile Backup Folder or Archive (.ab)"
          value={path}
          onChange={setPath}
          onEnter={busy ? undefined : () => void inspectBackup()}
          mode="file"
          allowFolder
          placeholder="/home/user/iphone-backup/00008030-001A2B3C4D5E"
          dialogTitle="Select Mobile Backup"
        />
        <div className="flex justify-end">
          <ActionButton
            testId="recovery-mobile-start"
            icon={Smartphone}
            label="Inspect Backup"
            busyLabel="Inspecting..."
            running={busy}
            disabled={busy}
            onClick={() => void inspectBackup()}
            tone="read"
          />
        </div>
        {error !== null && <ErrorPanel testId="recovery-mobile-error" text={error} />}
      </section>

      {inspection !== null && (
        <section
          data-testid="recovery-mobile-result"
          className="@container flex min-w-0 flex-col gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6"
        >
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="min-w-0">
              <h4 data-testid="recovery-mobile-device" className="text-base font-bold break-words text-white">
                {inspection.device_name ?? "Mobile Device Backup"}
              </h4>
              <p data-testid="recovery-mobile-platform" className="text-sm text-slate-300">
                {inspection.platform}
              </p>
              <p className="font-mono text-xs text-slate-400">
                {`Timestamp: ${inspection.backup_timestamp ?? "Unknown"}`}
              </p>
            </div>
            <span
              data-testid="recovery-mobile-encryption"
              className={`flex items-center gap-1.5 rounded-full border px-3 py-1 text-xs font-semibold ${
                inspection.is_encrypted
                  ? "border-amber-800 bg-amber-950 text-amber-300"
                  : "border-emerald-800 bg-emerald-950 text-emerald-300"
              }`}
            >
              {inspection.is_encrypted ? (
                <Lock aria-hidden="true" className="h-3.5 w-3.5" />
              ) : (
                <LockOpen aria-hidden="true" className="h-3.5 w-3.5" />
              )}
              {inspection.is_encrypted ? "Encrypted Payload" : "Unencrypted (Accessible)"}
            </span>
          </div>
          <FactGrid
            testId="recovery-mobile-facts"
            facts={[
              { key: "files", label: "Total File Count", value: inspection.total_files.toLocaleString() },
              { key: "size", label: "Total Backup Size", value: formatBytes(inspection.total_size_bytes) },
              {
                key: "categories",
                label: "Data Categories",
                value: `${String(inspection.available_categories.length)} Identified`,
              },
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
        </section>
      )}
    </div>
  );
}

// The maintenance page: compact the database, export the audit ledger, re-run the discovery of
// outside programs (the new registry goes to the shell, so the Dashboard shows it too), and the
// fixed security posture. There is nothing to configure here: configuration comes only from
// environment variables and command arguments. The busy flags and result lines stay while the
// program runs (settingsStore).

import { Database, FileDown, RefreshCw, Server, ShieldCheck, SlidersVertical } from "lucide-react";

import { export_audit_log, rescan_capabilities, select_save_file, vacuum_database } from "../../lib/commands";
import { displayText } from "../../lib/format";
import { failureText } from "../../lib/ipc";
import { mayReplaceFile } from "../../lib/replaceGuard";
import type { Capability } from "../../lib/types";
import { useStoreField } from "../../lib/viewStore";
import { availabilityStatus } from "../dashboard/capabilityFilter";
import PostureTile from "./PostureTile";
import ResultLine from "./ResultLine";
import { settingsStore } from "./settingsStore";
import ActionButton from "../../components/ActionButton";

interface SettingsViewProps {
  capabilities: readonly Capability[];
  onCapabilitiesChange: (capabilities: Capability[]) => void;
}

const POSTURE = [
  { title: "Zero Cloud Egress", line: "No telemetry beacons or network sockets opened by default." },
  { title: "Non-Destructive Storage", line: "Sources are never overwritten in-place during recovery or backups." },
  { title: "Worker Isolation", line: "Raw disk operations run in isolated out-of-process helper." },
] as const;

export default function SettingsView({ capabilities, onCapabilitiesChange }: SettingsViewProps) {
  const [vacuumBusy, setVacuumBusy] = useStoreField(settingsStore, "vacuumBusy");
  const [vacuumResult, setVacuumResult] = useStoreField(settingsStore, "vacuumResult");
  const [exportBusy, setExportBusy] = useStoreField(settingsStore, "exportBusy");
  const [exportResult, setExportResult] = useStoreField(settingsStore, "exportResult");
  const [rescanBusy, setRescanBusy] = useStoreField(settingsStore, "rescanBusy");
  const [rescanResult, setRescanResult] = useStoreField(settingsStore, "rescanResult");

  const total = capabilities.length;
  const availableCount = capabilities.filter((capability) => availabilityStatus(capability) === "available").length;
  const optionalCount = capabilities.filter(
    (capability) => availabilityStatus(capability) === "requires_adapter",
  ).length;

  const vacuum = async () => {
    setVacuumBusy(true);
    setVacuumResult(null);
    try {
      const answer = await vacuum_database();
      setVacuumResult({ ok: true, text: displayText(answer) });
    } catch (error) {
      setVacuumResult({ ok: false, text: `Error: ${failureText(error)}` });
    } finally {
      setVacuumBusy(false);
    }
  };

  const exportLedger = async () => {
    let path: string | null;
    try {
      path = await select_save_file({
        title: "Export Audit Ledger JSON",
        defaultName: `qrv_audit_ledger_${new Date().toISOString().slice(0, 10)}.json`,
        filters: [{ name: "JSON Document", extensions: ["json"] }],
      });
    } catch (error) {
      setExportResult({ ok: false, text: `Export failed: ${failureText(error)}` });
      return;
    }
    if (path === null || !(await mayReplaceFile(path))) return;
    setExportBusy(true);
    setExportResult(null);
    try {
      const count = await export_audit_log(path);
      setExportResult({ ok: true, text: `Successfully exported ${String(count)} audit events to ${path}` });
    } catch (error) {
      setExportResult({ ok: false, text: `Export failed: ${failureText(error)}` });
    } finally {
      setExportBusy(false);
    }
  };

  const rescan = async () => {
    setRescanBusy(true);
    setRescanResult(null);
    try {
      const list = await rescan_capabilities();
      const records = Array.isArray(list) ? list : [];
      // The shell keeps the new registry even when this view has been left meanwhile.
      onCapabilitiesChange(records);
      setRescanResult({
        ok: true,
        text: `Scanned ${String(records.length)} platform capabilities across system PATH.`,
      });
    } catch (error) {
      setRescanResult({ ok: false, text: `Rescan failed: ${failureText(error)}` });
    } finally {
      setRescanBusy(false);
    }
  };

  return (
    <div data-testid="view-settings" className="mx-auto flex max-w-5xl flex-col gap-6 pb-12">
      <section className="flex items-start gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-sky-800 text-sky-300 shadow-clay">
          <SlidersVertical aria-hidden="true" className="h-6 w-6" />
        </div>
        <div>
          <h2 className="text-xl font-bold text-white">System Settings &amp; Platform Diagnostics</h2>
          <p className="mt-1 text-sm text-slate-400">
            Manage local SQLite database storage, execute tamper-evident audit ledger exports, re-scan host CLI
            adapters, and monitor offline zero-egress security policies.
          </p>
        </div>
      </section>

      <div className="grid gap-6 md:grid-cols-2">
        <section className="flex flex-col rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
          <h3 className="flex items-center gap-2 text-xs font-bold tracking-wider text-sky-400 uppercase">
            <Database aria-hidden="true" className="h-4 w-4" />
            SQLite Embedded Ledger
          </h3>
          <p className="mt-3 text-sm text-slate-300">
            Database Journal Mode:{" "}
            <span className="font-mono font-semibold text-emerald-400">WAL (Write-Ahead Logging)</span>
          </p>
          <p className="mt-2 flex-1 text-xs text-slate-400">
            Durable local persistence storing job state transitions, capability cache, and SHA-256 chained audit
            records. Compacts unused pages and optimizes disk storage.
          </p>
          <ActionButton
            testId="settings-vacuum"
            icon={RefreshCw}
            label="Vacuum & Compact Database"
            busyLabel="Compacting Database..."
            running={vacuumBusy}
            disabled={vacuumBusy}
            onClick={() => void vacuum()}
            motion="spin"
            className="mt-4 flex w-full items-center justify-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2.5 text-sm font-semibold text-slate-200 disabled:opacity-70"
          />
          {vacuumResult !== null && (
            <ResultLine testId="settings-vacuum-result" ok={vacuumResult.ok} text={vacuumResult.text} />
          )}
        </section>

        <section className="flex flex-col rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
          <h3 className="flex items-center gap-2 text-xs font-bold tracking-wider text-emerald-400 uppercase">
            <FileDown aria-hidden="true" className="h-4 w-4" />
            Audit Ledger Export
          </h3>
          <p className="mt-3 text-sm text-slate-300">
            Format: <span className="font-mono font-semibold text-sky-400">JSON (Cryptographically Chained)</span>
          </p>
          <p className="mt-2 flex-1 text-xs text-slate-400">
            Export all immutable audit records with previous and parent hash links for independent verification by
            compliance officers, external auditors, or security tools.
          </p>
          <button
            type="button"
            data-testid="settings-export"
            disabled={exportBusy}
            onClick={() => void exportLedger()}
            className="mt-4 flex w-full items-center justify-center gap-2 rounded-xl bg-emerald-600 px-4 py-2.5 text-sm font-semibold text-emerald-300 disabled:opacity-70"
          >
            <FileDown aria-hidden="true" className="h-4 w-4" />
            {exportBusy ? "Exporting Ledger..." : "Export Audit Ledger (JSON)"}
          </button>
          {exportResult !== null && (
            <ResultLine testId="settings-export-result" ok={exportResult.ok} text={exportResult.text} />
          )}
        </section>
      </div>

      <section className="rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex flex-col gap-4 md:flex-row md:items-center md:justify-between">
          <div>
            <h3 className="flex items-center gap-2 text-xs font-bold tracking-wider text-indigo-400 uppercase">
              <Server aria-hidden="true" className="h-4 w-4" />
              Host Adapter Discovery Status
            </h3>
            <p data-testid="settings-capability-counts" className="mt-3 text-sm text-slate-300">
              Total registered capabilities:{" "}
              <strong data-testid="settings-capability-total" className="text-white">
                {total}
              </strong>{" "}
              (
              <span data-testid="settings-capability-available" className="text-emerald-400">
                {`${String(availableCount)} Available`}
              </span>
              {optionalCount > 0 && (
                <>
                  {", "}
                  <span data-testid="settings-capability-optional" className="text-sky-400">
                    {`${String(optionalCount)} Optional Adapters`}
                  </span>
                </>
              )}
              )
            </p>
          </div>
          <ActionButton
            testId="settings-rescan"
            icon={RefreshCw}
            label="Re-Scan System Adapters"
            busyLabel="Scanning PATH..."
            running={rescanBusy}
            disabled={rescanBusy}
            onClick={() => void rescan()}
            motion="spin"
            className="flex shrink-0 items-center justify-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-4 py-2.5 text-sm font-semibold text-slate-200 disabled:opacity-70"
          />
        </div>
        {rescanResult !== null && (
          <p
            data-testid="settings-rescan-result"
            data-ok={rescanResult.ok ? "true" : "false"}
            className={`mt-4 rounded-xl border px-4 py-2.5 font-mono text-xs break-all ${
              rescanResult.ok ? "border-sky-800 bg-sky-950 text-sky-300" : "border-rose-800 bg-rose-950 text-rose-300"
            }`}
          >
            {rescanResult.text}
          </p>
        )}
      </section>

      <section className="rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <h3 className="flex items-center gap-2 text-xs font-bold tracking-wider text-emerald-400 uppercase">
          <ShieldCheck aria-hidden="true" className="h-4 w-4" />
          Security &amp; Air-Gap Posture
        </h3>
        <div className="mt-4 grid gap-4 md:grid-cols-3">
          {POSTURE.map((tile) => (
            <PostureTile key={tile.title} title={tile.title} line={tile.line} />
          ))}
        </div>
      </section>
    </div>
  );
}

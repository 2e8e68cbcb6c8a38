// "Integrity Drill": checks every blob that any snapshot names and shows the verdict.

import { ShieldAlert, ShieldCheck } from "lucide-react";

import ActionButton from "../../components/ActionButton";
import ErrorPanel from "../../components/ErrorPanel";
import Panel from "../../components/Panel";
import { runDrill } from "./backupsActions";
import { useBackupsState } from "./backupsStore";
import FactTiles from "./FactTiles";
import { ACTIONS, drillFacts } from "./backupText";

const onRun = () => void runDrill();

export default function IntegrityDrillTab() {
  const { drilling: running, repositoryPath, drillError: error, drill: report } = useBackupsState();
  const canRun = repositoryPath.trim() !== "";
  return (
    <Panel
      testId="backups-drill-tab"
      title="Full Repository Cryptographic Audit"
      badge={<ActionButton {...ACTIONS.drill} running={running} disabled={running || !canRun} onClick={onRun} />}
    >
      <p className="max-w-2xl text-sm text-slate-400">
        Performs an exhaustive bit-level audit across all snapshots in the repository. Verifies that every referenced
        CAS blob exists on disk and its raw BLAKE3 checksum matches the stored manifest hash.
      </p>
      {error !== null && <ErrorPanel testId="backups-drill-error" text={error} />}
      {report !== null && (
        <div
          data-testid="backups-drill-report"
          data-healthy={report.is_healthy ? "true" : "false"}
          className={`flex flex-col gap-3 rounded-2xl border p-4 ${
            report.is_healthy ? "border-emerald-800 bg-emerald-950/60" : "border-rose-800 bg-rose-950/60"
          }`}
        >
          <div className="flex flex-wrap items-start justify-between gap-3">
            <div className="flex min-w-0 items-start gap-3">
              {report.is_healthy ? (
                <ShieldCheck aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-emerald-400" />
              ) : (
                <ShieldAlert aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0 text-rose-400" />
              )}
              <div className="min-w-0">
                <p
                  data-testid="backups-drill-verdict"
                  className={`text-sm font-bold ${report.is_healthy ? "text-emerald-300" : "text-rose-300"}`}
                >
                  {report.is_healthy ? "Repository Cryptographically Sound" : "Integrity Drill Failure — Corruption Detected"}
                </p>
                <p data-testid="backups-drill-line" className="mt-0.5 font-mono text-xs break-all text-slate-400">
                  {`Target: ${report.repository_path} • Duration: ${String(report.duration_ms)} ms`}
                </p>
              </div>
            </div>
            <span
              data-testid="backups-drill-badge"
              className={`rounded-full border px-3 py-0.5 text-xs font-bold ${
                report.is_healthy
                  ? "border-emerald-700 bg-emerald-900 text-emerald-300"
                  : "border-rose-700 bg-rose-900 text-rose-300"
              }`}
            >
              {report.is_healthy ? "PASSED" : "FAILED"}
            </span>
          </div>
          <FactTiles columns="sm:grid-cols-2 lg:grid-cols-4" facts={drillFacts(report)} />
        </div>
      )}
    </Panel>
  );
}

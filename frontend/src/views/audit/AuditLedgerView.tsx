// The audit ledger: the newest hundred events, the chain check and the export to a JSON file.
// Every time the view opens it loads the events and verifies the chain anew; meanwhile it shows
// what it held when it was left (auditStore), and an export answered while it was away.

import { CircleCheckBig, Download, History, RefreshCw, ShieldCheck, TriangleAlert } from "lucide-react";
import { useEffect } from "react";

import ActionButton from "../../components/ActionButton";
import { export_audit_log, get_audit_events, select_save_file, verify_audit_chain } from "../../lib/commands";
import { failureText } from "../../lib/ipc";
import { mayReplaceFile } from "../../lib/replaceGuard";
import { useStoreValue } from "../../lib/viewStore";
import { auditStore, showNotice } from "./auditStore";
import ViewHeader from "../../components/ViewHeader";
import AuditEventTable from "./AuditEventTable";
import VerificationBanner from "./VerificationBanner";

const EVENT_LIMIT = 100;

// The export asks for its file and answers with a notice: it shows no busy state of its own.
const EXPORT_BUTTON = {
  testId: "audit-export",
  icon: Download,
  label: "Export JSON",
  title: "Export full audit ledger to JSON file",
  className:
    "flex items-center gap-2 rounded-xl border border-slate-700 bg-porcelain px-3 py-2 text-sm font-semibold text-slate-200",
};

const VERIFY_BUTTON = {
  testId: "audit-verify",
  icon: ShieldCheck,
  label: "Verify Cryptographic Chain",
  className:
    "flex items-center gap-2 rounded-xl bg-emerald-600 px-3 py-2 text-sm font-semibold text-emerald-300 disabled:opacity-70",
};
const NOTICE_LIFETIME_MS = 5_000;

// The answer part of a load; the caller has set `loading`.
const finishLoad = () =>
  get_audit_events(EVENT_LIMIT)
    .then((list) => {
      auditStore.set({ events: Array.isArray(list) ? list : [] });
    })
    .catch((error: unknown) => {
      console.error("Failed to load audit events:", error);
    })
    .finally(() => {
      auditStore.set({ loading: false });
    });

// The answer part of a verification; the caller has set `verifying`.
const finishVerify = () =>
  verify_audit_chain()
    .then((result) => {
      auditStore.set({ verified: result === true });
    })
    .catch((error: unknown) => {
      console.error("Audit chain verification failed:", error);
      auditStore.set({ verified: false });
    })
    .finally(() => {
      auditStore.set({ verifying: false });
    });

export default function AuditLedgerView() {
  const { events, loading, verified, verifying, notice } = useStoreValue(auditStore, (state) => state);

  const load = () => {
    auditStore.set({ loading: true });
    void finishLoad();
  };

  const verify = () => {
    auditStore.set({ verifying: true });
    void finishVerify();
  };

  const exportLedger = async () => {
    try {
      const path = await select_save_file({
        title: "Export Audit Ledger to JSON",
        defaultName: `qrv_audit_ledger_${String(Date.now())}.json`,
        filters: [{ name: "JSON Document (*.json)", extensions: ["json"] }],
      });
      if (path === null || !(await mayReplaceFile(path))) return;
      const count = await export_audit_log(path);
      const id = showNotice(true, `Successfully exported ${String(count)} audit records to ${path}`);
      window.setTimeout(() => {
        auditStore.update((current) => (current.notice !== null && current.notice.id === id ? { notice: null } : {}));
      }, NOTICE_LIFETIME_MS);
    } catch (error) {
      console.error("Audit log export failed:", error);
      showNotice(false, `Export failed: ${failureText(error)}`);
    }
  };

  useEffect(() => {
    // Opening the view starts a load and a verification, so both begin as in flight.
    auditStore.set({ loading: true, verifying: true });
    void finishLoad();
    void finishVerify();
    // Runs once per opening of the view.
  }, []);

  return (
    <div data-testid="view-audit" className="mx-auto flex max-w-6xl flex-col gap-6 pb-12">
      {/* The buttons go below the text when the card cannot hold both side by side. */}
      <ViewHeader
        grow
        tone="emerald"
        icon={ShieldCheck}
        title="Cryptographic Audit Log & Chain Verification"
        aside={
          <div className="ml-auto flex flex-wrap items-center justify-end gap-2">
            <button
              type="button"
              data-testid="audit-refresh"
              title="Refresh Logs"
              aria-label="Refresh Logs"
              disabled={loading}
              onClick={load}
              className="rounded-xl border border-slate-700 bg-porcelain p-2.5 text-slate-300 disabled:opacity-60"
            >
              <RefreshCw aria-hidden="true" className={`h-4 w-4 ${loading ? "animate-spin" : ""}`} />
            </button>
            <ActionButton {...EXPORT_BUTTON} running={false} disabled={false} onClick={() => void exportLedger()} />
            <ActionButton {...VERIFY_BUTTON} running={verifying} disabled={verifying} onClick={verify} />
          </div>
        }
        description="Every operation executed by Corvane is permanently recorded in an append-only, SHA-256 chained audit ledger. The cryptographic chain guarantees tamper-evident provenance."
      />

      {notice !== null && (
        <div
          data-testid="audit-notice"
          className={`flex items-center gap-3 rounded-2xl border px-4 py-3 text-sm ${
            notice.ok ? "border-emerald-800 bg-emerald-950 text-emerald-300" : "border-rose-800 bg-rose-950 text-rose-300"
          }`}
        >
          {notice.ok ? (
            <CircleCheckBig aria-hidden="true" className="h-4 w-4 shrink-0" />
          ) : (
            <TriangleAlert aria-hidden="true" className="h-4 w-4 shrink-0" />
          )}
          <span className="break-all">{notice.text}</span>
        </div>
      )}

      {verified !== null && <VerificationBanner verified={verified} recordCount={events.length} />}

      <section className="@container overflow-hidden rounded-2xl border border-slate-800 bg-slate-900/60">
        <div className="flex items-center gap-2 border-b border-slate-800 px-5 py-3 text-sm font-semibold text-slate-200">
          <History aria-hidden="true" className="h-4 w-4 text-sky-400" />
          <span data-testid="audit-event-count">{`Event History (${String(events.length)} records)`}</span>
        </div>
        {events.length === 0 ? (
          <p data-testid="audit-empty" className="px-5 py-10 text-center text-sm text-slate-400">
            No audit records logged yet. Run a job or duplicate cleanup to initialize audit events.
          </p>
        ) : (
          <AuditEventTable events={events} />
        )}
      </section>
    </div>
  );
}

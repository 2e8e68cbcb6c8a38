// The answer of the last disposal: what was processed and freed, each failure, and the id of
// the audit event that records the call.

import { CircleCheckBig, TriangleAlert } from "lucide-react";

import { displayText, formatCount, formatFileSize } from "../../lib/format";
import type { DisposalReport } from "../../lib/types";

interface DisposalReportPanelProps {
  report: DisposalReport;
}

export default function DisposalReportPanel({ report }: DisposalReportPanelProps) {
  const failures = Array.isArray(report.failed_files) ? report.failed_files : [];
  const eventId = displayText(report.audit_event_id);
  return (
    <section
      data-testid="duplicates-disposal-report"
      data-processed={String(report.processed_count)}
      data-failed={String(failures.length)}
      className={`flex flex-col gap-2 rounded-2xl border px-5 py-4 ${
        failures.length === 0 ? "border-emerald-800 bg-emerald-950" : "border-amber-800 bg-amber-950"
      }`}
    >
      <p data-testid="duplicates-disposal-summary" className="flex items-start gap-2 text-sm font-semibold text-emerald-300">
        <CircleCheckBig aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
        {`Successfully processed ${formatCount(report.processed_count)} duplicate files and reclaimed ${formatFileSize(
          report.freed_bytes,
        )} of storage.`}
      </p>
      {failures.length > 0 && (
        <div data-testid="duplicates-disposal-failures" className="flex flex-col gap-1">
          <p className="flex items-center gap-2 text-sm font-semibold text-amber-300">
            <TriangleAlert aria-hidden="true" className="h-4 w-4 shrink-0" />
            {`${formatCount(failures.length)} file(s) failed.`}
          </p>
          <ul className="flex flex-col gap-0.5 pl-6">
            {failures.map((pair, index) => (
              <li
                key={`${displayText(pair[0])}\u0000${String(index)}`}
                data-testid="duplicates-disposal-failure"
                className="font-mono text-xs break-all text-amber-300"
              >
                {`${displayText(pair[0])}: ${displayText(pair[1])}`}
              </li>
            ))}
          </ul>
        </div>
      )}
      {eventId !== "" && (
        <p data-testid="duplicates-disposal-audit" className="font-mono text-xs text-slate-400">
          {`Audit ledger event: ${eventId}`}
        </p>
      )}
    </section>
  );
}

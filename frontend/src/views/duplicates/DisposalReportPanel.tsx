// The answer of the last disposal: what was processed and moved or freed, each failure, and the id of
// the audit event that records the call. The heading follows the outcome: every file done,
// some of them, or none.

import { CircleCheckBig, CircleX, TriangleAlert } from "lucide-react";

import { displayText, formatCount, formatFileSize } from "../../lib/format";
import type { DisposalReport } from "../../lib/types";

interface DisposalReportPanelProps {
  report: DisposalReport;
}

type Outcome = "done" | "partial" | "failed";

const OUTCOME_STYLE: Record<Outcome, { panel: string; heading: string; icon: typeof CircleCheckBig }> = {
  done: { panel: "border-emerald-800 bg-emerald-950", heading: "text-emerald-300", icon: CircleCheckBig },
  partial: { panel: "border-amber-800 bg-amber-950", heading: "text-amber-300", icon: TriangleAlert },
  failed: { panel: "border-rose-800 bg-rose-950", heading: "text-rose-300", icon: CircleX },
};

/** What became of the files: moving to the Trash or into staging frees no space on the volume. */
function doneWords(report: DisposalReport, freed: string): string {
  if (report.action === "permanent_delete") return `and freed ${freed} of storage`;
  const place = report.action === "move_to_recycle_bin" ? "the Trash" : "the staging folder";
  return `and moved ${freed} to ${place}`;
}

function headingText(outcome: Outcome, report: DisposalReport, failed: number): string {
  const processed = formatCount(report.processed_count);
  const done = doneWords(report, formatFileSize(report.freed_bytes));
  switch (outcome) {
    case "done":
      return `Successfully processed ${processed} duplicate files ${done}.`;
    case "partial":
      return `Processed ${processed} of ${formatCount(report.processed_count + failed)} duplicate files ${done}.`;
    case "failed":
      return `No duplicate files were processed: all ${formatCount(failed)} failed.`;
  }
}

export default function DisposalReportPanel({ report }: DisposalReportPanelProps) {
  const failures = Array.isArray(report.failed_files) ? report.failed_files : [];
  const eventId = displayText(report.audit_event_id);
  let outcome: Outcome = "done";
  if (failures.length > 0) outcome = report.processed_count > 0 ? "partial" : "failed";
  const style = OUTCOME_STYLE[outcome];
  const Icon = style.icon;
  return (
    <section
      data-testid="duplicates-disposal-report"
      data-processed={String(report.processed_count)}
      data-failed={String(failures.length)}
      data-outcome={outcome}
      className={`flex flex-col gap-2 rounded-2xl border px-5 py-4 ${style.panel}`}
    >
      <p
        data-testid="duplicates-disposal-summary"
        className={`flex items-start gap-2 text-sm font-semibold ${style.heading}`}
      >
        <Icon aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
        {headingText(outcome, report, failures.length)}
      </p>
      {failures.length > 0 && (
        <div data-testid="duplicates-disposal-failures" className="flex flex-col gap-1">
          <p className={`flex items-center gap-2 text-sm font-semibold ${style.heading}`}>
            <TriangleAlert aria-hidden="true" className="h-4 w-4 shrink-0" />
            {`${formatCount(failures.length)} file(s) failed.`}
          </p>
          <ul className="flex flex-col gap-0.5 pl-6">
            {failures.map((pair, index) => (
              <li
                key={`${displayText(pair[0])}\u0000${String(index)}`}
                data-testid="duplicates-disposal-failure"
                className={`font-mono text-xs break-all ${style.heading}`}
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

// One job of the drawer: type, title, status chip, progress and byte counts, and Cancel for a
// job that is running or verifying.

import { Ban } from "lucide-react";

import { displayText, formatBytes, jobTypeLabel } from "../../lib/format";
import type { Job } from "../../lib/types";

interface JobCardProps {
  job: Job;
  onCancel: (id: string) => void;
}

function statusChipClass(status: string): string {
  switch (status) {
    case "completed":
      return "border-emerald-800 bg-emerald-900 text-emerald-300";
    case "running":
      return "animate-pulse border-sky-800 bg-sky-900 text-sky-300";
    case "cancelled":
      return "border-slate-700 bg-slate-800 text-slate-400";
    default:
      return "border-amber-800 bg-amber-900 text-amber-300";
  }
}

function finite(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

export default function JobCard({ job, onCancel }: JobCardProps) {
  const status = displayText(job.status);
  const percent = finite(job.progress_percent);
  const cancellable = status === "running" || status === "verifying";
  return (
    <div
      data-testid="job-card"
      data-job-id={job.id}
      data-job-status={status}
      className="rounded-xl border border-slate-800 bg-slate-950 p-3"
    >
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <p className="font-mono text-[10px] tracking-wider text-slate-500">
            {jobTypeLabel(displayText(job.job_type))}
          </p>
          <p data-testid="job-card-title" className="truncate text-sm font-semibold text-white" title={job.title}>
            {displayText(job.title)}
          </p>
        </div>
        <span
          data-testid="job-card-status"
          className={`shrink-0 rounded-full border px-2 py-0.5 text-[10px] font-semibold ${statusChipClass(status)}`}
        >
          {status}
        </span>
      </div>
      <div className="mt-2 flex justify-between text-[11px] text-slate-400">
        <span data-testid="job-card-progress">{`${percent.toFixed(1)}%`}</span>
        <span>{`${formatBytes(finite(job.throughput_bps))}/s`}</span>
      </div>
      <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-slate-800">
        <div
          className="h-full rounded-full bg-linear-to-r from-sky-500 to-indigo-500 transition-[width] duration-300 ease-out"
          style={{ width: `${String(Math.min(Math.max(percent, 0), 100))}%` }}
        />
      </div>
      <div className="mt-2 flex items-center justify-between text-[11px] text-slate-400">
        <span className="font-mono">
          {`${formatBytes(finite(job.bytes_processed))} / ${formatBytes(finite(job.bytes_total))}`}
        </span>
        {cancellable && (
          <button
            type="button"
            data-testid="job-card-cancel"
            onClick={() => {
              onCancel(job.id);
            }}
            className="flex items-center gap-1 rounded-full border border-rose-800 bg-rose-950 px-2 py-0.5 font-semibold text-rose-400 hover:bg-rose-900"
          >
            <Ban aria-hidden="true" className="h-3 w-3" />
            Cancel
          </button>
        )}
      </div>
    </div>
  );
}

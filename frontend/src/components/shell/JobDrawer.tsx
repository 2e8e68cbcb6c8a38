// The job monitor at the right edge: every job of the last `list_jobs` answer, newest first.

import { Clock, X } from "lucide-react";

import type { Job } from "../../lib/types";
import JobCard from "./JobCard";

interface JobDrawerProps {
  jobs: readonly Job[];
  onClose: () => void;
  onCancel: (id: string) => void;
}

export default function JobDrawer({ jobs, onClose, onCancel }: JobDrawerProps) {
  return (
    <aside
      data-testid="job-drawer"
      aria-label="Job Monitor & Checkpoints"
      className="fixed inset-y-0 right-0 z-40 flex w-96 flex-col border-l border-slate-800 bg-slate-900 shadow-2xl"
    >
      <div className="flex items-center justify-between border-b border-slate-800 px-5 py-4">
        <p className="flex items-center gap-2 text-xs font-bold tracking-wider text-white uppercase">
          <Clock aria-hidden="true" className="h-4 w-4 text-sky-400" />
          Job Monitor &amp; Checkpoints
        </p>
        <button
          type="button"
          data-testid="job-drawer-close"
          aria-label="Close"
          onClick={onClose}
          className="rounded-full p-1 text-slate-400 hover:bg-slate-800 hover:text-white"
        >
          <X aria-hidden="true" className="h-4 w-4" />
        </button>
      </div>
      <div className="flex-1 space-y-3 overflow-y-auto p-4">
        {jobs.length === 0 ? (
          <div data-testid="job-drawer-empty" className="flex flex-col items-center px-4 py-12 text-center">
            <Clock aria-hidden="true" className="h-8 w-8 text-slate-500" />
            <p className="mt-3 text-sm font-semibold text-slate-200">No Active Jobs</p>
            <p className="mt-1 text-xs text-slate-400">
              Started background operations and verifications will appear here in real time.
            </p>
          </div>
        ) : (
          jobs.map((job) => <JobCard key={job.id} job={job} onCancel={onCancel} />)
        )}
      </div>
      <div className="border-t border-slate-800 px-5 py-3 font-mono text-[11px] text-slate-500">
        Durable SQLite WAL Checkpoints Active
      </div>
    </aside>
  );
}

// Stands in for an operation view that this build does not have yet. It says so plainly and
// shows nothing else: no sample data, no buttons that pretend to work.

import { Construction } from "lucide-react";

interface UnavailableViewProps {
  label: string;
}

export default function UnavailableView({ label }: UnavailableViewProps) {
  return (
    <div data-testid="view-unavailable" className="mx-auto mt-8 max-w-2xl">
      <div className="flex items-start gap-4 rounded-2xl border border-slate-800 bg-slate-900/60 p-6">
        <div className="flex h-12 w-12 shrink-0 items-center justify-center rounded-2xl bg-amber-900 text-amber-400">
          <Construction aria-hidden="true" className="h-6 w-6" />
        </div>
        <div>
          <h2 className="text-lg font-bold text-white">{label}</h2>
          <p data-testid="view-unavailable-text" className="mt-1 text-sm text-slate-300">
            This view is not available yet in this build.
          </p>
          <p className="mt-2 text-xs text-slate-400">
            Its operations will appear here once they are built. Nothing on this page is simulated.
          </p>
        </div>
      </div>
    </div>
  );
}

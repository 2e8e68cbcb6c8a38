// Stands in for an operation view that this build does not have yet. It says so plainly and
// shows nothing else: no sample data, no buttons that pretend to work.

import { Construction } from "lucide-react";

import ViewHeader from "../components/ViewHeader";

interface UnavailableViewProps {
  label: string;
}

export default function UnavailableView({ label }: UnavailableViewProps) {
  return (
    <div data-testid="view-unavailable" className="mx-auto mt-8 max-w-2xl">
      <ViewHeader
        icon={Construction}
        tone="amber"
        title={label}
        description={
          <>
            <p data-testid="view-unavailable-text" className="text-slate-300">
              This view is not available yet in this build.
            </p>
            <p className="mt-2 text-xs">
              Its operations will appear here once they are built. Nothing on this page is simulated.
            </p>
          </>
        }
      />
    </div>
  );
}

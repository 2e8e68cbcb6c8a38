// The left panel: brand block, the thirteen view entries and the local-first status card.

import { ShieldCheck } from "lucide-react";

import { type ViewId, views } from "../../lib/views";
import SidebarEntry from "./SidebarEntry";

interface SidebarProps {
  activeView: ViewId;
  onNavigate: (view: ViewId) => void;
}

export default function Sidebar({ activeView, onNavigate }: SidebarProps) {
  return (
    <aside
      data-testid="sidebar"
      className="qrv-glass relative z-10 my-4 ml-4 flex w-64 shrink-0 flex-col rounded-3xl p-4 shadow-soft"
    >
      <div className="flex items-center gap-3 px-1 pb-4">
        <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-linear-to-br from-sky-700 via-cyan-600 to-emerald-600 text-white shadow-clay">
          <ShieldCheck aria-hidden="true" className="h-5 w-5" />
        </div>
        <div className="min-w-0">
          <p className="text-sm font-bold tracking-wide text-white">QRV PLATFORM</p>
          <p className="text-[11px] text-slate-500">HalvornLabs</p>
        </div>
      </div>

      <nav
        aria-label="Views"
        data-testid="sidebar-nav"
        className="max-h-[calc(100vh-200px)] min-h-0 flex-1 space-y-1 overflow-y-auto pr-1"
      >
        {views.map((entry) => (
          <SidebarEntry
            key={entry.id}
            entry={entry}
            active={entry.id === activeView}
            onSelect={() => {
              onNavigate(entry.id);
            }}
          />
        ))}
      </nav>

      <div className="mt-auto rounded-2xl bg-emerald-900/60 p-3">
        <p className="flex items-center gap-2 text-xs font-semibold text-emerald-300">
          {/* Still, not pulsing: an endless animation repaints the glass panel on every frame, and
              where the window is drawn without a graphics card that delays every other paint. */}
          <span className="h-2 w-2 rounded-full bg-emerald-500" aria-hidden="true" />
          Local-First Sandbox
        </p>
        <p className="mt-1 text-[11px] leading-snug text-slate-400">
          Zero-trust local engine. No unapproved telemetry or cloud egress.
        </p>
      </div>
    </aside>
  );
}

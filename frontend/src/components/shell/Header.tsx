// The bar above the active view: its title, the version chip, the offline pill, the drawer
// toggle with the active-job count and the shield badge.

import { Activity, Shield, WifiOff } from "lucide-react";

import { titleFromId } from "../../lib/format";
import type { ViewId } from "../../lib/views";

/** The application's version, fixed in the page. */
const APP_VERSION = "v0.2.0";

interface HeaderProps {
  activeView: ViewId;
  activeJobCount: number;
  onToggleDrawer: () => void;
}

export default function Header({ activeView, activeJobCount, onToggleDrawer }: HeaderProps) {
  return (
    <header className="qrv-glass mx-6 mt-4 flex h-16 shrink-0 items-center justify-between gap-4 rounded-2xl px-5 shadow-soft">
      <div className="flex min-w-0 items-center gap-3">
        <h1 data-testid="header-title" className="truncate text-lg font-semibold text-white">
          {titleFromId(activeView)}
        </h1>
        <span className="rounded-full bg-slate-800 px-2 py-0.5 font-mono text-[11px] text-slate-400">
          {APP_VERSION}
        </span>
      </div>
      <div className="flex shrink-0 items-center gap-3">
        <span className="flex items-center gap-1.5 rounded-full bg-porcelain px-3 py-1.5 text-xs font-medium text-slate-300 shadow-sm">
          <WifiOff aria-hidden="true" className="h-3.5 w-3.5" />
          Offline Isolation
        </span>
        <button
          type="button"
          data-testid="header-active-jobs"
          onClick={onToggleDrawer}
          className="flex items-center gap-2 rounded-full bg-porcelain px-3 py-1.5 text-xs font-semibold text-slate-200 shadow-clay transition hover:-translate-y-px"
        >
          <Activity aria-hidden="true" className="h-3.5 w-3.5 text-sky-400" />
          Active Jobs
          {activeJobCount > 0 && (
            <span
              data-testid="header-active-jobs-count"
              className="flex h-5 min-w-5 items-center justify-center rounded-full bg-sky-600 px-1.5 text-[11px] font-bold text-sky-50"
            >
              {activeJobCount}
            </span>
          )}
        </button>
        <span className="flex h-9 w-9 items-center justify-center rounded-full bg-porcelain text-sky-400 shadow-sm">
          <Shield aria-hidden="true" className="h-4 w-4" />
        </span>
      </div>
    </header>
  );
}

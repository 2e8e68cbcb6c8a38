// One navigation entry of the sidebar: an icon bubble and the view's label.

import type { ViewEntry } from "../../lib/views";

interface SidebarEntryProps {
  entry: ViewEntry;
  active: boolean;
  onSelect: () => void;
}

export default function SidebarEntry({ entry, active, onSelect }: SidebarEntryProps) {
  const Icon = entry.icon;
  return (
    <button
      type="button"
      data-testid={`nav-${entry.id}`}
      aria-current={active ? "page" : undefined}
      onClick={onSelect}
      // In a short window the entries close up, so all thirteen stay in view above the status card.
      className={`flex w-full items-center gap-3 rounded-2xl px-3 py-2 text-left text-sm transition-colors [@media(max-height:860px)]:py-0.5 ${
        active ? "bg-porcelain font-semibold text-white shadow-clay" : "text-slate-400 hover:bg-porcelain/60"
      }`}
    >
      <span
        className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-full ${
          active ? "bg-sky-600 text-sky-50" : "bg-slate-800/60 text-slate-400"
        }`}
      >
        <Icon aria-hidden="true" className="h-4 w-4" />
      </span>
      <span className="truncate">{entry.label}</span>
    </button>
  );
}

// The ledger's events as a table, newest first: a heading row, then one row per event (only
// those on screen). Cells sit in the named areas of `qrv-ledger-row`, one line or two, as the
// card's width allows.

import VirtualList from "../../components/VirtualList";
import type { AuditEvent } from "../../lib/types";
import AuditEventRow from "./AuditEventRow";

interface AuditEventTableProps {
  events: readonly AuditEvent[];
}

// Two lines of cells, as a narrow card shows them; measured rows replace the guess.
const ROW_HEIGHT = 60;

// Each heading in the grid area of its column (full class names, so the style sheet generator finds them).
const COLUMNS = [
  ["[grid-area:time]", "Timestamp"],
  ["[grid-area:operator]", "Operator"],
  ["[grid-area:action]", "Action"],
  ["[grid-area:resource]", "Resource"],
  ["[grid-area:outcome]", "Outcome"],
  ["[grid-area:hash]", "Parent Hash Link"],
] as const;

export default function AuditEventTable({ events }: AuditEventTableProps) {
  return (
    <div data-testid="audit-table" role="table" aria-label="Event History" className="font-mono text-xs">
      <div role="rowgroup">
        <div
          role="row"
          className="qrv-ledger-row px-4 py-2.5 text-left text-[10px] tracking-wider text-slate-500 uppercase"
        >
          {COLUMNS.map(([area, label]) => (
            <span key={area} role="columnheader" className={`min-w-0 font-semibold ${area}`}>
              {label}
            </span>
          ))}
        </div>
      </div>
      <VirtualList
        role="rowgroup"
        count={events.length}
        itemKey={(index) => events[index]?.id ?? String(index)}
        estimateHeight={() => ROW_HEIGHT}
        renderItem={(index) => {
          const event = events[index];
          return event === undefined ? null : <AuditEventRow event={event} />;
        }}
      />
    </div>
  );
}

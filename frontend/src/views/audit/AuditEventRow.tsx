// One event of the audit table.

import { displayText } from "../../lib/format";
import type { AuditEvent } from "../../lib/types";
import { localTimestamp, outcomeChipClass, shortHash } from "./auditFormat";

interface AuditEventRowProps {
  event: AuditEvent;
}

const CELL = "min-w-0";

export default function AuditEventRow({ event }: AuditEventRowProps) {
  const outcome = displayText(event.outcome);
  return (
    <div
      role="row"
      data-testid="audit-row"
      data-event-id={event.id}
      className="qrv-ledger-row border-t border-slate-800 px-4 py-2.5"
    >
      <span role="cell" className={`${CELL} [grid-area:time] text-slate-300 [overflow-wrap:anywhere]`}>
        {localTimestamp(displayText(event.timestamp))}
      </span>
      <span role="cell" className={`${CELL} [grid-area:operator] truncate font-semibold text-slate-200`}>
        {displayText(event.operator)}
      </span>
      <span
        role="cell"
        data-testid="audit-row-action"
        className={`${CELL} [grid-area:action] font-semibold text-indigo-400 [overflow-wrap:anywhere]`}
      >
        {displayText(event.action)}
      </span>
      <span role="cell" className={`${CELL} [grid-area:resource] truncate text-slate-300`} title={displayText(event.resource_id)}>
        {displayText(event.resource_id)}
      </span>
      <span role="cell" className={`${CELL} [grid-area:outcome]`}>
        <span
          data-testid="audit-row-outcome"
          title={outcome}
          className={`inline-block max-w-full truncate rounded-full border px-2 py-0.5 align-middle text-[10px] font-semibold ${outcomeChipClass(outcome)}`}
        >
          {outcome}
        </span>
      </span>
      <span
        role="cell"
        className={`${CELL} [grid-area:hash] truncate text-[11px] text-slate-500`}
        title={displayText(event.prev_hash)}
      >
        {shortHash(displayText(event.prev_hash))}
      </span>
    </div>
  );
}

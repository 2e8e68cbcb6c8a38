// One event of the audit table.

import { displayText } from "../../lib/format";
import type { AuditEvent } from "../../lib/types";
import { localTimestamp, outcomeChipClass, shortHash } from "./auditFormat";

interface AuditEventRowProps {
  event: AuditEvent;
}

export default function AuditEventRow({ event }: AuditEventRowProps) {
  const outcome = displayText(event.outcome);
  return (
    <tr data-testid="audit-row" data-event-id={event.id} className="border-t border-slate-800">
      <td className="px-4 py-2.5 whitespace-nowrap text-slate-300">{localTimestamp(displayText(event.timestamp))}</td>
      <td className="px-4 py-2.5 font-semibold text-slate-200">{displayText(event.operator)}</td>
      <td data-testid="audit-row-action" className="px-4 py-2.5 font-semibold text-indigo-400">
        {displayText(event.action)}
      </td>
      <td className="max-w-80 truncate px-4 py-2.5 text-slate-300" title={displayText(event.resource_id)}>
        {displayText(event.resource_id)}
      </td>
      <td className="px-4 py-2.5">
        <span
          data-testid="audit-row-outcome"
          className={`rounded-full border px-2 py-0.5 text-[10px] font-semibold ${outcomeChipClass(outcome)}`}
        >
          {outcome}
        </span>
      </td>
      <td className="max-w-[120px] truncate px-4 py-2.5 text-[11px] text-slate-500" title={displayText(event.prev_hash)}>
        {shortHash(displayText(event.prev_hash))}
      </td>
    </tr>
  );
}

// What the Audit Ledger keeps while the program runs (lib/viewStore): the events and the chain
// verdict last loaded, the busy flags and the export notice.

import type { AuditEvent } from "../../lib/types";
import { createViewStore } from "../../lib/viewStore";

export interface AuditNotice {
  id: number;
  ok: boolean;
  text: string;
}

export interface AuditState {
  events: AuditEvent[];
  loading: boolean;
  verified: boolean | null;
  verifying: boolean;
  notice: AuditNotice | null;
}

export const auditStore = createViewStore<AuditState>({
  events: [],
  loading: true,
  verified: null,
  verifying: true,
  notice: null,
});

let noticeCounter = 0;

/** Shows the notice; answers its id, by which a later clean-up knows it is still the one shown. */
export function showNotice(ok: boolean, text: string): number {
  noticeCounter += 1;
  auditStore.set({ notice: { id: noticeCounter, ok, text } });
  return noticeCounter;
}

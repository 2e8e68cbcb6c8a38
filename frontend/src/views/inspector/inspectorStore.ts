// What the File Inspector keeps while the program runs (lib/viewStore): the path, the checksum
// typed for the matcher, the last answers and the busy flags. `pathVersion` moves on with every
// edit of the path and `expectedVersion` with every edit of the checksum, so an answer asked
// for an older text is dropped.

import type { FileInspection, HashReport } from "../../lib/types";
import { createRequestCounter, createViewStore } from "../../lib/viewStore";

export interface InspectorState {
  path: string;
  busy: boolean;
  inspection: FileInspection | null;
  hashReport: HashReport | null;
  expected: string;
  verification: boolean | null;
  verifying: boolean;
  error: string | null;
}

export const inspectorStore = createViewStore<InspectorState>({
  path: "",
  busy: false,
  inspection: null,
  hashReport: null,
  expected: "",
  verification: null,
  verifying: false,
  error: null,
});

export const pathVersion = createRequestCounter();
export const expectedVersion = createRequestCounter();

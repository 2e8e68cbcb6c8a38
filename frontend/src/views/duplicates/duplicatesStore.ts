// What the Duplicate Finder keeps while the program runs (lib/viewStore): the scan's inputs,
// its report and the working copy of its groups as edited, the disposal settings and the last
// disposal's report, the notice line and the busy flags.

import type { DisposalReport, DuplicateGroup, DuplicateScanReport } from "../../lib/types";
import { createViewStore } from "../../lib/viewStore";
import type { DisposalMode, ScanSettings } from "./duplicateEdits";
import type { NoticeKind } from "./NoticeLine";

export interface Notice {
  kind: NoticeKind;
  text: string;
}

export interface DuplicatesState {
  folder: string;
  recursive: boolean;
  minSize: string;
  scanReport: DuplicateScanReport | null;
  scanSettings: ScanSettings;
  scanRoot: string;
  /** The folder a running scan reads, while the totals shown are still the previous scan's. */
  scanningRoot: string;
  groups: DuplicateGroup[];
  mode: DisposalMode;
  stagingDir: string;
  confirmPending: boolean;
  disposalReport: DisposalReport | null;
  notice: Notice | null;
  error: string | null;
  scanning: boolean;
  disposing: boolean;
  exporting: boolean;
}

export const duplicatesStore = createViewStore<DuplicatesState>({
  folder: "",
  recursive: true,
  minSize: "1",
  scanReport: null,
  scanSettings: { kilobytes: 1, recursive: true },
  scanRoot: "",
  scanningRoot: "",
  groups: [],
  mode: "recycle",
  stagingDir: "",
  confirmPending: false,
  disposalReport: null,
  notice: null,
  error: null,
  scanning: false,
  disposing: false,
  exporting: false,
});

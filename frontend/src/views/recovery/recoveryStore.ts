// What the Recovery page keeps while the program runs (lib/viewStore): the active tab, the two
// storage lists, and each panel's fields, last answer, error and busy flag. An acquisition or a
// carve of a large disk can take a long time: its answer lands here even when the user has gone
// to another view, and the busy flag still holds its button when they come back, so the same
// image is not started twice. The carving result and its selection are what the extraction
// works on.

import type {
  CarveExtractionResult,
  CarveReport,
  DeviceDescriptor,
  DiskAcquisitionResult,
  MobileBackupInspection,
  PartitionTableReport,
  RecoveryCandidate,
  StorageHealthReport,
  VolumeDescriptor,
} from "../../lib/types";
import { createSingleRun, createViewStore } from "../../lib/viewStore";
import { DEFAULT_SIGNATURES, MIB, type RecoveryTab, type SignatureId } from "./recoveryText";

/** The digests a copy button can put on the clipboard. */
export type CopiedKey = "blake3" | "sha256";

export interface RecoveryState {
  tab: RecoveryTab;

  devices: DeviceDescriptor[];
  volumes: VolumeDescriptor[];
  loadingStorage: boolean;

  /** Paths as typed (blanks and quotes included). */
  imagingSource: string;
  imagingDestination: string;
  blockSize: number;
  checkpointing: boolean;
  acquisition: DiskAcquisitionResult | null;
  imagingError: string | null;
  imagingBusy: boolean;

  /** The carving source, which is also the extraction's source. */
  carvingSource: string;
  signatures: SignatureId[];
  maxCandidateSize: number;
  carveReport: CarveReport | null;
  carvingError: string | null;
  carvingBusy: boolean;
  /** Candidates chosen for extraction, exactly as the carve report gave them, in report order. */
  selected: RecoveryCandidate[];

  extractionFolder: string;
  extraction: CarveExtractionResult | null;
  extractionError: string | null;
  extractionBusy: boolean;

  partitionPath: string;
  partitionReport: PartitionTableReport | null;
  partitionError: string | null;
  partitionBusy: boolean;

  healthPath: string;
  healthReport: StorageHealthReport | null;
  healthError: string | null;
  healthBusy: boolean;

  mobilePath: string;
  mobileInspection: MobileBackupInspection | null;
  mobileError: string | null;
  mobileBusy: boolean;

  copied: CopiedKey | null;
}

export const recoveryStore = createViewStore<RecoveryState>({
  tab: "devices",

  devices: [],
  volumes: [],
  loadingStorage: false,

  imagingSource: "",
  imagingDestination: "",
  blockSize: 65536,
  checkpointing: true,
  acquisition: null,
  imagingError: null,
  imagingBusy: false,

  carvingSource: "",
  signatures: [...DEFAULT_SIGNATURES],
  maxCandidateSize: 50 * MIB,
  carveReport: null,
  carvingError: null,
  carvingBusy: false,
  selected: [],

  extractionFolder: "",
  extraction: null,
  extractionError: null,
  extractionBusy: false,

  partitionPath: "",
  partitionReport: null,
  partitionError: null,
  partitionBusy: false,

  healthPath: "",
  healthReport: null,
  healthError: null,
  healthBusy: false,

  mobilePath: "",
  mobileInspection: null,
  mobileError: null,
  mobileBusy: false,

  copied: null,
});

/** One acquisition at a time, its replace question included. */
export const imagingOnce = createSingleRun();

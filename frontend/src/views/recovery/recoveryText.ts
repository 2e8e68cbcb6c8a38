// The Recovery page's fixed texts and choices (one table each for its path fields, action
// buttons and size lists), and the small pure rules its panels share: the offset of a candidate
// in hexadecimal, a volume's short name, and where an acquisition keeps its checkpoint beside
// the image.

import { Activity, ArchiveRestore, Disc3, HardDrive, ScanSearch, Smartphone, TableProperties } from "lucide-react";

import type { Choice } from "../../components/ChoiceSelect";
import type { PathInputProps } from "../../components/PathInput";
import type { RecoveryCandidate, StorageHealthReport, VolumeDescriptor } from "../../lib/types";

export type RecoveryTab = "devices" | "imaging" | "carving" | "extraction" | "partitions" | "mobile";

/** The page's header: its icon, title, badge and the line under them. */
export const VIEW_HEADER = {
  icon: HardDrive,
  tone: "blue",
  grow: true,
  title: "Module A — Device Discovery & Forensic Recovery",
  badge: { testId: "recovery-badge", text: "Read-Only Safe", tone: "emerald" },
  description:
    "Bitstream forensic acquisition, dual-hash (BLAKE3 + SHA-256) checkpoints, and signature-based file carving " +
    "across the whole device or image, live and deleted files alike.",
} as const;

type PathField = Pick<PathInputProps, "testId" | "label" | "mode" | "allowFolder" | "defaultName" | "placeholder" | "dialogTitle">;

/** What each path field of the tabs shows and asks its dialog; the tab adds its value and action. */
export const PATH_FIELDS = {
  imagingSource: { testId: "recovery-imaging-source", label: "Source Media / Physical Drive", placeholder: "e.g. /dev/sdb or select raw file...", dialogTitle: "Select Source Media or Image File" },
  imagingDestination: { testId: "recovery-imaging-destination", label: "Destination Image File", mode: "save", defaultName: "evidence_disk.raw", placeholder: "/home/user/evidence/evidence_disk.raw", dialogTitle: "Save Raw Disk Image As" },
  carvingSource: { testId: "recovery-carving-source", label: "Target Raw Disk Image or Drive", placeholder: "/home/user/evidence/disk.img", dialogTitle: "Select Disk Image to Carve" },
  extractionSource: { testId: "recovery-extraction-source", label: "Source Disk Image", placeholder: "/home/user/evidence/disk.img", dialogTitle: "Select Source Disk Image" },
  extractionFolder: { testId: "recovery-extraction-folder", label: "Destination Recovery Directory", mode: "folder", placeholder: "/media/user/other-disk/recovered", dialogTitle: "Select Recovery Folder" },
  partitionPath: { testId: "recovery-partition-path", label: "Drive or Disk Image", placeholder: "e.g. /dev/sda or /home/user/evidence/disk.img", dialogTitle: "Select Drive or Disk Image" },
  healthPath: { testId: "recovery-health-path", label: "Device or Mount Point", mode: "folder", placeholder: "e.g. /dev/sda or /", dialogTitle: "Select Device or Mount Point" },
  mobilePath: { testId: "recovery-mobile-path", label: "Mobile Backup Folder or Archive (.ab)", allowFolder: true, placeholder: "/home/user/iphone-backup/00008030-001A2B3C4D5E", dialogTitle: "Select Mobile Backup" },
} as const satisfies Record<string, PathField>;

export type CheckKind = "partition" | "health" | "mobile";

/** The head of each panel that checks one path: its icon, title and badge. */
export const CHECK_PANELS = {
  partition: { icon: TableProperties, title: "Partition Table Inspector (MBR / GPT / VBR)", badge: "LBA Analysis" },
  health: { icon: Activity, title: "Storage Health & SSD TRIM Diagnostics", badge: "TRIM Forensics" },
  mobile: { icon: Smartphone, title: "Lawful Mobile Device Backup Inspector", badge: "Lawful Export Boundary" },
} as const satisfies Record<CheckKind, object>;

/** Each tab's action button: its test id, icon, label, label while it runs, and whether it only reads. */
export const ACTIONS = {
  imaging: { testId: "recovery-imaging-start", icon: Disc3, label: "Start Read-Only Acquisition", busyLabel: "Acquiring Bitstream Image..." },
  carving: { testId: "recovery-carving-start", icon: ScanSearch, label: "Start Forensic File Carving", busyLabel: "Carving File Signatures...", tone: "read" },
  extraction: { testId: "recovery-extraction-start", icon: ArchiveRestore, busyLabel: "Recovering Files..." },
  partition: { testId: "recovery-partition-start", icon: TableProperties, label: "Analyze Partitions", busyLabel: "Parsing...", tone: "read" },
  health: { testId: "recovery-health-start", icon: Activity, label: "Assess Health", busyLabel: "Assessing...", tone: "read" },
  mobile: { testId: "recovery-mobile-start", icon: Smartphone, label: "Inspect Backup", busyLabel: "Inspecting...", tone: "read" },
} as const;

export const MIB = 1024 * 1024;

export const BLOCK_SIZES: readonly Choice<number>[] = [
  { value: 4096, label: "4 KB (Standard Sector)" },
  { value: 65536, label: "64 KB (Optimal Streaming)" },
  { value: 1048576, label: "1 MB (High Throughput)" },
  { value: 4194304, label: "4 MB (Large Disk Buffering)" },
];

export const MAX_CANDIDATE_SIZES: readonly Choice<number>[] = [
  { value: 10 * MIB, label: "10 MB" },
  { value: 50 * MIB, label: "50 MB (Default)" },
  { value: 100 * MIB, label: "100 MB" },
  { value: 500 * MIB, label: "500 MB" },
];

/** The two size lists, with their test ids and labels. */
export const SIZE_SELECTS = {
  blockSize: { testId: "recovery-imaging-block-size", label: "Sector Block Size", choices: BLOCK_SIZES },
  maxCandidateSize: { testId: "recovery-carving-max-size", label: "Max Candidate File Size Limit", choices: MAX_CANDIDATE_SIZES },
};

export type SignatureId = "jpeg" | "png" | "pdf" | "zip" | "sqlite";

export const SIGNATURES: readonly { id: SignatureId; label: string; note: string }[] = [
  { id: "jpeg", label: "JPEG / JPG", note: "Magic FF D8 FF" },
  { id: "png", label: "PNG Image", note: "Magic 89 50 4E 47" },
  { id: "pdf", label: "PDF Document", note: "Magic %PDF-" },
  { id: "zip", label: "ZIP / Office", note: "Magic 50 4B 03 04" },
  { id: "sqlite", label: "SQLite DB", note: "SQLite format 3" },
];

export const DEFAULT_SIGNATURES: readonly SignatureId[] = SIGNATURES.map((signature) => signature.id);

export const IMAGING_PATHS_REQUIRED = "Source media and destination image path are required.";
export const CARVING_SOURCE_REQUIRED = "Please specify a source disk image or device to carve.";
export const EXTRACTION_PATHS_REQUIRED = "Source image and destination recovery directory are required.";
export const EXTRACTION_SELECTION_REQUIRED = "Please select at least one file candidate to extract.";
export const PARTITION_PATH_REQUIRED = "Target drive or image path is required.";
export const HEALTH_PATH_REQUIRED = "Target device path is required.";
export const MOBILE_PATH_REQUIRED = "Please specify a mobile backup directory or archive path.";

export const NO_CANDIDATES = "No matching file signatures detected in the specified disk range.";
export const NO_PARTITIONS = "No partition entries found in table structure";

export const ENCRYPTED_BACKUP_NOTE =
  "Files in this backup are protected by iOS/Android keychains. QRV does not bypass lock codes; provide backup " +
  "encryption password in the source device utility to extract plaintext payloads.";

/** Every candidate of a carving is selected (none found counts as not all). */
export function allCandidatesSelected(candidates: readonly RecoveryCandidate[], selected: readonly unknown[]): boolean {
  return candidates.length > 0 && selected.length === candidates.length;
}

/** "0x" and the offset in upper-case hexadecimal. */
export function hexOffset(offset: number): string {
  return `0x${offset.toString(16).toUpperCase()}`;
}

/**
 * How a volume is named in the list: its drive letter, else its whole id (two loop or NVMe
 * volumes differ only past the eighth character).
 */
export function volumeName(volume: VolumeDescriptor): string {
  return volume.drive_letter ?? volume.volume_guid;
}

/** Where a volume is: its device, where the answer has it. */
export function volumePlaces(volume: VolumeDescriptor): { id: string; label: string; value: string }[] {
  const places = [];
  if (volume.device_path !== null && volume.device_path !== "") {
    places.push({ id: "device", label: "Device: ", value: volume.device_path });
  }
  return places;
}

/**
 * The checkpoint file an acquisition keeps beside `destination`: the image's extension replaced
 * by "raw.checkpoint.json" (a name without extension gets it appended after a dot). A name whose
 * only dot is its first character has no extension; "/" alone separates folders, as on Linux.
 */
export function checkpointPathOf(destination: string): string {
  const nameStart = destination.lastIndexOf("/") + 1;
  const name = destination.slice(nameStart);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? destination.slice(0, nameStart + dot) : destination;
  return `${stem}.raw.checkpoint.json`;
}

/**
 * The medium as the health report names it: solid-state, rotational only when the system says
 * so, and otherwise the reported media class as it came (a virtual or unknown disk is not called
 * magnetic on a guess).
 */
export function mediaTechnology(report: StorageHealthReport): string {
  if (report.is_ssd) return "SSD (Solid State Drive)";
  if (report.media_type.toUpperCase() === "HDD") return "HDD (Rotational Magnetic)";
  return report.media_type;
}


// The Recovery page's fixed texts and choices, and the small pure rules its panels share: the
// offset of a candidate in hexadecimal, a volume's short name, and where an acquisition keeps
// its checkpoint beside the image.

import type { RecoveryCandidate, StorageHealthReport, VolumeDescriptor } from "../../lib/types";

export type RecoveryTab = "devices" | "imaging" | "carving" | "extraction" | "partitions" | "mobile";

export interface NumberChoice {
  value: number;
  label: string;
}

export const MIB = 1024 * 1024;

export const BLOCK_SIZES: readonly NumberChoice[] = [
  { value: 4096, label: "4 KB (Standard Sector)" },
  { value: 65536, label: "64 KB (Optimal Streaming)" },
  { value: 1048576, label: "1 MB (High Throughput)" },
  { value: 4194304, label: "4 MB (Large Disk Buffering)" },
];

export const MAX_CANDIDATE_SIZES: readonly NumberChoice[] = [
  { value: 10 * MIB, label: "10 MB" },
  { value: 50 * MIB, label: "50 MB (Default)" },
  { value: 100 * MIB, label: "100 MB" },
  { value: 500 * MIB, label: "500 MB" },
];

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

/** "0x" and the offset in upper-case hexadecimal. */
/** Every candidate of a carving is selected (none found counts as not all). */
export function allCandidatesSelected(candidates: readonly RecoveryCandidate[], selected: readonly unknown[]): boolean {
  return candidates.length > 0 && selected.length === candidates.length;
}

export function hexOffset(offset: number): string {
  return `0x${offset.toString(16).toUpperCase()}`;
}

/** How a volume is named in the list: its drive letter, else the first 8 characters of its id. */
export function volumeName(volume: VolumeDescriptor): string {
  return volume.drive_letter ?? volume.volume_guid.slice(0, 8);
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

// Shapes of the JSON that travels between the page and the back end's commands. Field names
// and order follow the back end's records; `T | null` marks a field that may have no value
// (written as null; null or a missing key read as none), and `?:` an argument field that may be
// left out (the back end then applies the default noted beside it, and refuses null unless the
// type says `| null`). Numbers arrive as JSON numbers; timestamps as ISO 8601 text ending in
// "Z"; digests as lower-case hexadecimal text. The unit tests compare these types with the back
// end's record tables (tests/records/check_frontend_types.cjs).

/** Kinds of job. */
export type JobType =
  | "disk_acquisition"
  | "file_carve"
  | "document_convert"
  | "media_transcode"
  | "archive_extract"
  | "archive_create"
  | "vault_encrypt"
  | "vault_decrypt"
  | "backup_snapshot"
  | "staged_restore"
  | "secure_erasure"
  | "duplicate_scan"
  | "file_hash";

/** States of a job. */
export type JobStatus =
  | "queued"
  | "preflight"
  | "awaiting_approval"
  | "running"
  | "verifying"
  | "completed"
  | "partial"
  | "failed"
  | "cancelled";

/** Maturity grade of a capability. */
export type Confidence = "production_grade" | "beta" | "experimental" | "hardware_dependent";

/** Privilege a capability needs. */
export type Elevation = "standard_user" | "elevated_uac";

/** Whether a capability can run (adjacently tagged: "status" names the case). */
export type CapabilityAvailability =
  | { status: "available" }
  | { status: "requires_adapter"; details: { adapter_name: string; hint: string } }
  | { status: "unsupported_on_platform"; details: string };

/** What `dispose_duplicates` does with each path. */
export type DisposalAction =
  | "move_to_recycle_bin"
  | { move_to_staging: { staging_dir: string } }
  | "permanent_delete";

export type RestoreConflictType = "NewFile" | "Identical" | "ConflictModified";

export type ShreddingAlgorithm =
  | "ZeroOverwrite"
  | "Nist80088Clear"
  | "Dod522022M"
  | "GutmannLite"
  | "CryptographicErasure";

export type SanitizationMediaType = "MagneticHdd" | "SolidStateDriveSsd" | "UsbFlashNand" | "Unknown";

export type SyncItemAction =
  | "CopySourceToTarget"
  | "OverwriteTarget"
  | "DeleteFromTarget"
  | "SkipIdentical"
  | "ConflictRequiresReview";

// ---- Jobs, audit, capabilities, storage and adapters

export interface Job {
  id: string;
  job_type: JobType;
  status: JobStatus;
  title: string;
  source_path: string;
  destination_path: string | null;
  bytes_total: number;
  bytes_processed: number;
  progress_percent: number;
  throughput_bps: number;
  requires_elevation: boolean;
  error_message: string | null;
  created_at: string;
  started_at: string | null;
  completed_at: string | null;
}

export interface AuditEvent {
  id: string;
  timestamp: string;
  operator: string;
  action: string;
  resource_id: string;
  outcome: string;
  payload_json: string;
  payload_hash: string;
  prev_hash: string;
}

export interface Capability {
  capability_id: string;
  module: string;
  operation: string;
  input_format: string;
  output_format: string;
  engine: string;
  licence: string;
  confidence: Confidence;
  elevation: Elevation;
  availability: CapabilityAvailability;
  description: string;
}

export interface StorageStatus {
  persistent: boolean;
  db_path: string;
  warning: string | null;
}

export interface OfficeAdapterStatus {
  libreoffice_available: boolean;
  libreoffice_path: string | null;
  pandoc_available: boolean;
  pandoc_path: string | null;
}

export interface FfmpegAdapterStatus {
  ffmpeg_available: boolean;
  ffmpeg_path: string | null;
  ffprobe_available: boolean;
  ffprobe_path: string | null;
  version: string | null;
}

// ---- File dialogs

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// ---- File inspection and duplicates

export interface FileInspection {
  file_path: string;
  file_size: number;
  sha256: string | null;
  blake3: string | null;
  mime_type: string | null;
  created_at: string;
  modified_at: string;
  is_read_only: boolean;
}

export interface HashReport {
  file_path: string;
  file_size: number;
  blake3: string;
  sha256: string;
  sha512: string;
  duration_ms: number;
  throughput_mbps: number;
}

export interface DuplicateScanReport {
  total_files_scanned: number;
  total_bytes_scanned: number;
  duplicate_groups: DuplicateGroup[];
  total_duplicate_files: number;
  total_wasted_bytes: number;
  scan_duration_ms: number;
}

export interface DuplicateGroup {
  group_id: string;
  file_size: number;
  blake3_hash: string;
  files: DuplicateFileEntry[];
  wasted_bytes: number;
}

export interface DuplicateFileEntry {
  path: string;
  size_bytes: number;
  modified_at: string;
  is_original: boolean;
  selected_for_disposal: boolean;
}

/** What the scan saw of one file sent for disposal: a file that differs now is not disposed of. */
export interface ExpectedFile {
  path: string;
  size_bytes: number;
  blake3_hash: string;
}

export interface DisposalReport {
  action: DisposalAction;
  processed_count: number;
  freed_bytes: number;
  failed_files: ([string, string])[];
  staged_files: ([string, string])[];
  audit_event_id: string | null;
}

// ---- Archives

export interface ArchiveExtractionOptions {
  destination_dir: string;
  overwrite?: boolean; // default true
  max_uncompressed_bytes?: number | null;
  max_compression_ratio?: number | null;
  password?: string | null;
}

export interface ArchiveCreateOptions {
  archive_format: string;
  source_paths: string[];
  output_archive_path: string;
  compression_level?: number; // default 6
  password?: string | null;
}

export interface ArchiveSummary {
  archive_path: string;
  archive_type: string;
  total_entries: number;
  total_uncompressed_bytes: number;
  total_compressed_bytes: number;
  compression_ratio: number;
  entries: ArchiveEntryInfo[];
}

export interface ArchiveEntryInfo {
  path: string;
  uncompressed_size: number;
  compressed_size: number;
  is_directory: boolean;
  crc32: number;
  is_encrypted: boolean;
}

/** An entry an extraction left out, and why. */
export interface SkippedEntry {
  path: string;
  reason: string;
}

export interface ArchiveResult {
  success: boolean;
  processed_entries: number;
  total_bytes: number;
  duration_ms: number;
  output_path: string;
  /** Entries left out: existing files without overwrite, TAR links and special files. */
  skipped_entries: number;
  /** Each entry counted in skipped_entries, in archive order, with its reason. */
  skipped: SkippedEntry[];
}

// ---- Vaults and single-file encryption

export interface VaultCreateOptions {
  source_paths: string[];
  output_vault_path: string;
  passphrase: string;
  cipher?: string; // default "aes-256-gcm"
  generate_recovery_phrase?: boolean; // default false
}

export interface VaultUnlockOptions {
  vault_path: string;
  destination_dir: string;
  passphrase_or_recovery_phrase: string;
}

export interface FileEncryptOptions {
  source_path: string;
  output_path: string;
  passphrase: string;
  cipher?: string; // default "aes-256-gcm"
}

export interface FileDecryptOptions {
  source_path: string;
  output_path: string;
  passphrase: string;
}

export interface VaultCreateReport {
  success: boolean;
  vault_path: string;
  total_files: number;
  plaintext_bytes: number;
  vault_size_bytes: number;
  bip39_recovery_phrase: string | null;
  duration_ms: number;
}

export interface VaultUnlockReport {
  success: boolean;
  message: string;
  output_dir: string;
  extracted_files_count: number;
  total_bytes_extracted: number;
  duration_ms: number;
}

export interface VaultInspection {
  vault_path: string;
  version: number;
  cipher: string;
  argon2_memory_kib: number;
  argon2_iterations: number;
  salt_hex: string;
  total_vault_bytes: number;
  is_unlocked: boolean;
  files: VaultFileEntry[] | null;
  total_files: number | null;
  total_plaintext_bytes: number | null;
}

export interface VaultFileEntry {
  relative_path: string;
  file_size: number;
  is_file: boolean;
}

export interface FileCryptoReport {
  success: boolean;
  message: string;
  output_path: string;
  input_size: number;
  output_size: number;
  duration_ms: number;
}

// ---- Documents

export interface PdfSplitOptions {
  source_pdf: string;
  output_dir: string;
  page_ranges: string;
  output_prefix?: string | null;
}

export interface PdfMergeOptions {
  source_pdfs: string[];
  output_pdf: string;
}

export interface PdfRotateOptions {
  source_pdf: string;
  output_pdf: string;
  rotation_degrees?: number; // default 90
  pages?: number[] | null;
}

export interface PdfScrubOptions {
  source_pdf: string;
  output_pdf: string;
}

export interface CsvDeduplicateOptions {
  source_csv: string;
  output_csv: string;
  key_columns?: string[] | null;
  trim_whitespace?: boolean; // default true
  case_sensitive?: boolean; // default false
}

export interface OfficeConvertOptions {
  source_path: string;
  output_path: string;
  target_format: string;
}

export interface PdfInspection {
  page_count: number;
  title: string | null;
  author: string | null;
  subject: string | null;
  keywords: string | null;
  creator: string | null;
  producer: string | null;
  creation_date: string | null;
  modification_date: string | null;
  is_encrypted: boolean;
  version: string;
}

export interface DocumentOperationResult {
  success: boolean;
  message: string;
  output_files: string[];
  duration_ms: number;
}

export interface CsvInspection {
  total_rows: number;
  total_columns: number;
  headers: string[];
  preview_rows: (string[])[];
}

export interface CsvDeduplicateResult {
  total_rows_input: number;
  total_rows_output: number;
  duplicates_removed: number;
  output_csv: string;
}

// ---- Media

export interface VideoTranscodeOptions {
  source_path: string;
  output_path: string;
  target_format?: string; // default "mp4"; null is refused
  video_codec?: string; // default "h264"; also read as `target_codec`
  preset?: string; // default "medium"
  crf?: number | null; // above 51 used as 51
  scale_width?: number | null;
  scale_height?: number | null;
  fps?: number | null;
  audio_codec?: string; // default "aac"
  audio_bitrate_kbps?: number | null;
}

export interface AudioExtractOptions {
  source_path: string;
  output_path: string;
  target_format?: string; // default "mp3"; null is refused
  audio_codec?: string; // default "": chosen from the format
  bitrate_kbps?: number | null; // also read as `bit_rate_kbps`
  sample_rate?: number | null;
}

export interface ImageOptimizeOptions {
  source_path: string;
  output_path: string;
  target_format: string;
  quality?: number; // default 85
  max_width?: number | null;
  max_height?: number | null;
  preserve_aspect_ratio?: boolean; // default true
}

export interface ImageInspection {
  file_path: string;
  format: string;
  width: number;
  height: number;
  color_type: string;
  size_bytes: number;
}

export interface MediaInspection {
  file_path: string;
  duration_seconds: number;
  format_name: string;
  format: string | null; // always written: the same text as format_name
  bitrate_kbps: number | null;
  bit_rate: number | null;
  video_codec: string | null;
  video_width: number | null;
  video_height: number | null;
  width: number | null;
  height: number | null;
  video_fps: number | null;
  frame_rate: number | null;
  audio_codec: string | null;
  audio_channels: number | null;
  audio_sample_rate: number | null;
  audio_bitrate_kbps: number | null;
  streams_count: number | null; // always written
}

export interface MediaOperationResult {
  success: boolean;
  message: string;
  output_path: string;
  original_size_bytes: number;
  input_size_bytes: number;
  output_size_bytes: number;
  compression_ratio: number;
  duration_ms: number;
}

// ---- Backups

export interface BackupCreateOptions {
  repository_path: string;
  source_path: string;
  title: string;
}

export interface RestoreOptions {
  repository_path: string;
  snapshot_id: string;
  destination_path: string;
  conflict_strategy?: string; // default "skip_existing"
  selected_files?: string[] | null;
}

export interface BackupCreateResult {
  success: boolean;
  snapshot_id: string;
  total_files: number;
  total_bytes: number;
  unique_bytes: number;
  deduplicated_bytes: number;
  deduplication_ratio: number;
  duration_ms: number;
}

export interface SnapshotSummary {
  snapshot_id: string;
  parent_snapshot_id: string | null;
  created_at: string;
  title: string;
  source_path: string;
  total_files: number;
  total_bytes: number;
}

export interface BackupStats {
  repository_path: string;
  total_snapshots: number;
  total_logical_bytes: number;
  total_physical_bytes: number;
  deduplication_ratio: number;
  snapshots: SnapshotSummary[];
}

export interface SnapshotManifest {
  snapshot_id: string;
  parent_snapshot_id: string | null;
  created_at: string;
  title: string;
  source_path: string;
  total_files: number;
  total_bytes: number;
  unique_bytes: number;
  deduplicated_bytes: number;
  entries: BackupEntry[];
}

export interface BackupEntry {
  relative_path: string;
  file_size: number;
  modified_at: string;
  blake3_hash: string;
  is_readonly: boolean;
}

export interface RestoreResult {
  success: boolean;
  message: string;
  destination_path: string;
  restored_files_count: number;
  skipped_files_count: number;
  overwritten_files_count: number;
  total_bytes_restored: number;
  duration_ms: number;
}

export interface RestoreConflictReport {
  snapshot_id: string;
  target_dir: string;
  total_files: number;
  new_files_count: number;
  identical_files_count: number;
  conflict_files_count: number;
  items: RestoreConflictItem[];
}

export interface RestoreConflictItem {
  relative_path: string;
  conflict_type: RestoreConflictType;
  snapshot_size: number;
  target_size: number | null;
}

export interface IntegrityDrillReport {
  repository_path: string;
  verified_snapshots: number;
  total_blobs_checked: number;
  healthy_blobs: number;
  corrupted_blobs: number;
  missing_blobs: number;
  is_healthy: boolean;
  duration_ms: number;
}

// ---- Storage, acquisition and recovery

export interface DiskAcquisitionOptions {
  source_path: string;
  destination_path: string;
  block_size_bytes?: number; // default 1048576
  enable_checkpointing?: boolean; // default false
}

export interface CarveOptions {
  source_path: string;
  signatures?: string[]; // default empty array
  max_file_size_bytes?: number; // default 104857600
  scan_start_offset?: number; // default 0
  scan_length_bytes?: number | null;
}

export interface ExtractCarvedOptions {
  source_path: string;
  destination_dir: string;
  candidates: RecoveryCandidate[];
}

export interface RecoveryCandidate {
  id: string;
  session_id: string;
  offset_bytes: number;
  length_bytes: number;
  signature_type: string;
  predicted_filename: string;
  integrity_score: number;
  is_recovered: boolean;
}

export interface DiskAcquisitionResult {
  success: boolean;
  message: string;
  destination_path: string;
  bytes_acquired: number;
  blake3_hash: string;
  sha256_hash: string;
  duration_ms: number;
}

export interface CarveReport {
  source_path: string;
  bytes_scanned: number;
  candidates_found: number;
  candidates: RecoveryCandidate[];
  duration_ms: number;
}

export interface CarveExtractionResult {
  success: boolean;
  message: string;
  destination_dir: string;
  extracted_count: number;
  total_bytes_extracted: number;
  extracted_files: string[];
  duration_ms: number;
}

export interface PartitionTableReport {
  source_path: string;
  table_type: string;
  sector_size_bytes: number;
  total_sectors: number;
  disk_size_bytes: number;
  partitions: PartitionEntry[];
}

export interface PartitionEntry {
  partition_index: number;
  partition_type: string;
  start_lba: number;
  sector_count: number;
  size_bytes: number;
  is_bootable: boolean;
}

export interface StorageHealthReport {
  device_id: string;
  device_path: string;
  is_ssd: boolean;
  trim_enabled: boolean;
  smart_status: string;
  reallocated_sectors: number | null;
  temperature_celsius: number | null;
  power_on_hours: number | null;
  advisories: string[];
  media_type: string;
  trim_status: string;
  friendly_name: string | null;
  bus_type: string | null;
  disk_number: number | null;
  size_bytes: number | null;
  operational_status: string | null;
  wear_percent: number | null;
  read_errors_uncorrected: number | null;
  is_elevated: boolean;
}

export interface MobileBackupInspection {
  backup_path: string;
  platform: string;
  device_name: string | null;
  backup_timestamp: string | null;
  total_files: number;
  total_size_bytes: number;
  is_encrypted: boolean;
  available_categories: string[];
  product_type: string | null;
  os_version: string | null;
  notes: string[];
}

export interface DeviceDescriptor {
  device_id: string;
  path: string;
  friendly_name: string;
  bus_type: string;
  media_type: string;
  size_bytes: number;
  is_removable: boolean;
  is_read_only: boolean;
  disk_number: number | null;
  health_status: string | null;
  operational_status: string | null;
  partition_style: string | null;
  is_system: boolean;
}

export interface VolumeDescriptor {
  volume_guid: string;
  drive_letter: string | null;
  filesystem_type: string;
  total_bytes: number;
  free_bytes: number;
  is_bitlocker_locked: boolean;
  physical_drive_index: number | null;
  label: string | null;
  device_path: string | null;
  drive_type: string | null;
  health_status: string | null;
}

// ---- Secure deletion

export interface SecureDeletionOptions {
  targets: string[];
  algorithm?: ShreddingAlgorithm; // default `Nist80088Clear`
  media_type?: SanitizationMediaType; // default `Unknown`
  verify_passes?: boolean; // default true
  rename_before_delete?: boolean; // default true
  two_stage_confirmed?: boolean; // default false
  confirmation_token?: string; // default empty text
}

export interface DeletionCertificate {
  certificate_id: string;
  timestamp: string;
  operator: string;
  target_path: string;
  file_size_bytes: number;
  original_sha256: string;
  algorithm_applied: string;
  passes_completed: number;
  media_type: string;
  verification_status: string;
  evidence_hash: string;
  limitations_disclosed: string[];
}

export interface DeletionPreview {
  targets: DeletionTarget[];
  total_files: number;
  total_bytes: number;
  detected_media_type: SanitizationMediaType;
  requires_elevation: boolean;
  contains_system_paths: boolean;
  warnings: string[];
  confirmation_phrase: string;
}

export interface DeletionTarget {
  path: string;
  is_directory: boolean;
  size_bytes: number;
  is_system_path: boolean;
}

export interface SecureDeletionResult {
  success: boolean;
  message: string;
  certificates: DeletionCertificate[];
  files_shredded: number;
  total_bytes_shredded: number;
  duration_ms: number;
  media_advisories: string[];
}

// ---- Bulk rename

export interface RenameRule {
  prefix?: string | null;
  suffix?: string | null;
  search_pattern?: string | null;
  replace_with?: string | null;
  add_numbering: boolean;
  numbering_start: number;
  numbering_padding: number;
  lowercase_extension: boolean;
}

export interface RenamePreview {
  total_items: number;
  collision_count: number;
  items: RenamePreviewItem[];
}

export interface RenamePreviewItem {
  original_path: string;
  original_name: string;
  proposed_name: string;
  proposed_path: string;
  has_collision: boolean;
}

export interface RenameUndoManifest {
  manifest_id: string;
  timestamp: string;
  count: number;
  entries: RenameUndoEntry[];
}

export interface RenameUndoEntry {
  current_path: string;
  original_path: string;
}

// ---- Folder sync, e-mail and document intelligence

export interface SyncPlan {
  source_dir: string;
  target_dir: string;
  total_files_source: number;
  total_files_target: number;
  copy_count: number;
  overwrite_count: number;
  delete_count: number;
  skip_count: number;
  items: SyncConflictItem[];
}

export interface SyncConflictItem {
  relative_path: string;
  source_size: number | null;
  target_size: number | null;
  source_mtime: string | null;
  target_mtime: string | null;
  action: SyncItemAction;
}

export interface SyncExecutionResult {
  success: boolean;
  message: string;
  files_copied: number;
  files_overwritten: number;
  files_deleted: number;
  total_bytes_transferred: number;
  duration_ms: number;
}

export interface EmailInspection {
  file_path: string;
  from: string;
  to: string[];
  cc: string[];
  subject: string;
  date: string | null;
  headers_count: number;
  body_snippet: string;
  attachments: EmailAttachment[];
}

export interface EmailAttachment {
  filename: string;
  content_type: string;
  size_bytes: number;
}

export interface DocumentIntelligenceReport {
  file_path: string;
  file_type: string;
  word_count: number;
  detected_category: string;
  confidence_score: number;
  key_topics: string[];
  abstract_summary: string;
  format_recommendation: string;
  is_ai_generated: boolean;
  explanation: string;
  requires_human_review: boolean;
  matched_keywords: number;
  text_truncated: boolean;
}

// One function per back-end command the page uses, named as the command. Each fixes the
// command's camelCase argument keys and the page's defaults and goes through `invokeCommand`,
// so failures are logged and toasted in one place; the caller gets the back end's error text as
// the rejection. Outside the desktop shell (web preview mode) nothing is sent: a binding answers
// its fixed fallback, or rejects at once with the Error "IPC unavailable in web preview mode",
// which raises no toast. The four dialog functions ask for a path with a text prompt there.
// Bindings that take `CallOptions` can be called quietly: their failure raises no toast.

import { type CallOptions, PREVIEW_UNAVAILABLE, invokeCommand, isDesktopShell } from "./ipc";
import { previewCapabilities } from "./preview";
import type {
  ArchiveCreateOptions,
  ArchiveExtractionOptions,
  ArchiveResult,
  ArchiveSummary,
  AudioExtractOptions,
  AuditEvent,
  BackupCreateOptions,
  BackupCreateResult,
  BackupStats,
  Capability,
  CarveExtractionResult,
  CarveOptions,
  CarveReport,
  CsvDeduplicateOptions,
  CsvDeduplicateResult,
  CsvInspection,
  DeletionCertificate,
  DeletionPreview,
  DeviceDescriptor,
  DialogFilter,
  DiskAcquisitionOptions,
  DiskAcquisitionResult,
  DisposalAction,
  DisposalReport,
  DocumentIntelligenceReport,
  DocumentOperationResult,
  DuplicateGroup,
  DuplicateScanReport,
  EmailInspection,
  ExpectedFile,
  ExtractCarvedOptions,
  FfmpegAdapterStatus,
  FileCryptoReport,
  FileDecryptOptions,
  FileEncryptOptions,
  FileInspection,
  HashReport,
  ImageInspection,
  ImageOptimizeOptions,
  IntegrityDrillReport,
  Job,
  MediaInspection,
  MediaOperationResult,
  MobileBackupInspection,
  OfficeAdapterStatus,
  OfficeConvertOptions,
  PartitionTableReport,
  PdfInspection,
  PdfMergeOptions,
  PdfRotateOptions,
  PdfScrubOptions,
  PdfSplitOptions,
  RenamePreview,
  RenameRule,
  RenameUndoManifest,
  RestoreConflictReport,
  RestoreOptions,
  RestoreResult,
  SecureDeletionOptions,
  SecureDeletionResult,
  SnapshotManifest,
  SnapshotSummary,
  StorageHealthReport,
  StorageStatus,
  SyncExecutionResult,
  SyncPlan,
  VaultCreateOptions,
  VaultCreateReport,
  VaultInspection,
  VaultUnlockOptions,
  VaultUnlockReport,
  VideoTranscodeOptions,
  VolumeDescriptor,
} from "./types";

type Args = Record<string, unknown>;

/** Sends the command in the shell; in web preview mode rejects before any call. */
function send<T>(command: string, args: Args = {}, options: CallOptions = {}): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new Error(PREVIEW_UNAVAILABLE));
  return invokeCommand<T>(command, args, options);
}

/** Sends the command in the shell; in web preview mode answers the fallback instead. */
function sendOr<T>(command: string, args: Args, fallback: () => T, options: CallOptions = {}): Promise<T> {
  if (!isDesktopShell()) return Promise.resolve(fallback());
  return invokeCommand<T>(command, args, options);
}

// ---- Capabilities, jobs, audit, storage and adapters

export function get_capabilities(): Promise<Capability[]> {
  return sendOr("get_capabilities", {}, () => [...previewCapabilities]);
}

export function rescan_capabilities(): Promise<Capability[]> {
  return sendOr("rescan_capabilities", {}, () => [...previewCapabilities]);
}

export function list_jobs(limit = 50): Promise<Job[]> {
  return sendOr("list_jobs", { limit }, () => []);
}

export async function cancel_job(id: string): Promise<void> {
  if (!isDesktopShell()) return;
  await invokeCommand<null>("cancel_job", { id });
}

export function get_audit_events(limit = 50): Promise<AuditEvent[]> {
  return sendOr("get_audit_events", { limit }, () => []);
}

export function verify_audit_chain(): Promise<boolean> {
  return sendOr("verify_audit_chain", {}, () => true);
}

export function export_audit_log(destinationPath: string): Promise<number> {
  return sendOr("export_audit_log", { destinationPath }, () => 0);
}

export function get_storage_status(): Promise<StorageStatus | null> {
  return sendOr<StorageStatus | null>("get_storage_status", {}, () => null);
}

export function vacuum_database(): Promise<string> {
  return sendOr("vacuum_database", {}, () => "Database compacted successfully.");
}

export function detect_office_adapters(options: CallOptions = {}): Promise<OfficeAdapterStatus> {
  return sendOr(
    "detect_office_adapters",
    {},
    () => ({
      libreoffice_available: false,
      libreoffice_path: null,
      pandoc_available: false,
      pandoc_path: null,
    }),
    options,
  );
}

export function detect_ffmpeg_adapters(options: CallOptions = {}): Promise<FfmpegAdapterStatus> {
  return sendOr(
    "detect_ffmpeg_adapters",
    {},
    () => ({
      ffmpeg_available: false,
      ffmpeg_path: null,
      ffprobe_available: false,
      ffprobe_path: null,
      // Present so that a view reading the version sees "none" rather than a missing key.
      version: null,
    }),
    options,
  );
}

// ---- File inspection, hashing and duplicates

export function inspect_file(path: string, options: CallOptions = {}): Promise<FileInspection> {
  return send("inspect_file", { path }, options);
}

export function hash_file(path: string, options: CallOptions = {}): Promise<HashReport> {
  return send("hash_file", { path }, options);
}

export function verify_checksum(path: string, expectedHex: string, options: CallOptions = {}): Promise<boolean> {
  return send("verify_checksum", { path, expectedHex }, options);
}

export function scan_duplicates(path: string, recursive = true, minSize = 1): Promise<DuplicateScanReport> {
  return send("scan_duplicates", { path, recursive, minSize });
}

/** `expectedFiles` holds what the scan saw of each sent path, so a file changed since is left alone. */
export function dispose_duplicates(
  paths: string[],
  action: DisposalAction,
  expectedFiles: ExpectedFile[],
): Promise<DisposalReport> {
  return send("dispose_duplicates", { paths, action, expectedFiles });
}

/** Answers the number of bytes written; a missing scan root is sent as null. */
export function export_duplicate_report(
  destinationPath: string,
  groups: DuplicateGroup[],
  scanRoot: string | null = null,
): Promise<number> {
  return send("export_duplicate_report", { destinationPath, scanRoot, groups });
}

// ---- Archives

export function inspect_archive(path: string, options: CallOptions = {}): Promise<ArchiveSummary> {
  return send("inspect_archive", { path }, options);
}

export function extract_archive(path: string, options: ArchiveExtractionOptions): Promise<ArchiveResult> {
  return send("extract_archive", { path, options });
}

export function create_archive(options: ArchiveCreateOptions): Promise<ArchiveResult> {
  return send("create_archive", { options });
}

// ---- Vaults and single-file encryption

export function create_vault(options: VaultCreateOptions): Promise<VaultCreateReport> {
  return send("create_vault", { options });
}

/** Without a passphrase (null) only the header is read; with one the file list is read too. */
export function inspect_vault(
  vaultPath: string,
  passphrase: string | null = null,
  options: CallOptions = {},
): Promise<VaultInspection> {
  return send("inspect_vault", { vaultPath, passphrase }, options);
}

export function unlock_vault(options: VaultUnlockOptions): Promise<VaultUnlockReport> {
  return send("unlock_vault", { options });
}

export function encrypt_file(options: FileEncryptOptions): Promise<FileCryptoReport> {
  return send("encrypt_file", { options });
}

export function decrypt_file(options: FileDecryptOptions): Promise<FileCryptoReport> {
  return send("decrypt_file", { options });
}

// ---- Documents

export function inspect_pdf(path: string, options: CallOptions = {}): Promise<PdfInspection> {
  return send("inspect_pdf", { path }, options);
}

export function split_pdf(options: PdfSplitOptions): Promise<DocumentOperationResult> {
  return send("split_pdf", { options });
}

export function merge_pdfs(options: PdfMergeOptions): Promise<DocumentOperationResult> {
  return send("merge_pdfs", { options });
}

export function rotate_pdf(options: PdfRotateOptions): Promise<DocumentOperationResult> {
  return send("rotate_pdf", { options });
}

export function scrub_pdf_metadata(options: PdfScrubOptions): Promise<DocumentOperationResult> {
  return send("scrub_pdf_metadata", { options });
}

export function inspect_csv(path: string, previewLimit = 50): Promise<CsvInspection> {
  return send("inspect_csv", { path, previewLimit });
}

export function deduplicate_csv(options: CsvDeduplicateOptions): Promise<CsvDeduplicateResult> {
  return send("deduplicate_csv", { options });
}

export function convert_office_doc(options: OfficeConvertOptions): Promise<DocumentOperationResult> {
  return send("convert_office_doc", { options });
}

// ---- Media

export function inspect_image(path: string, options: CallOptions = {}): Promise<ImageInspection> {
  return send("inspect_image", { path }, options);
}

export function optimize_image(options: ImageOptimizeOptions): Promise<MediaOperationResult> {
  return send("optimize_image", { options });
}

export function inspect_media(path: string, options: CallOptions = {}): Promise<MediaInspection> {
  return send("inspect_media", { path }, options);
}

export function transcode_video(options: VideoTranscodeOptions): Promise<MediaOperationResult> {
  return send("transcode_video", { options });
}

export function extract_audio(options: AudioExtractOptions, call: CallOptions = {}): Promise<MediaOperationResult> {
  return send("extract_audio", { options }, call);
}

// ---- Backups

export function create_backup(options: BackupCreateOptions): Promise<BackupCreateResult> {
  return send("create_backup", { options });
}

export function list_backups(repoPath: string): Promise<SnapshotSummary[]> {
  return sendOr("list_backups", { repoPath }, () => []);
}

export function get_backup_manifest(repoPath: string, snapshotId: string): Promise<SnapshotManifest> {
  return send("get_backup_manifest", { repoPath, snapshotId });
}

export function get_backup_stats(repoPath: string, options: CallOptions = {}): Promise<BackupStats> {
  return send("get_backup_stats", { repoPath }, options);
}

export function analyze_restore_conflicts(
  repoPath: string,
  snapshotId: string,
  destinationPath: string,
): Promise<RestoreConflictReport> {
  return send("analyze_restore_conflicts", { repoPath, snapshotId, destinationPath });
}

export function restore_backup(options: RestoreOptions): Promise<RestoreResult> {
  return send("restore_backup", { options });
}

export function verify_backup_integrity(repoPath: string): Promise<IntegrityDrillReport> {
  return send("verify_backup_integrity", { repoPath });
}

// ---- Storage, acquisition, recovery and secure deletion

export function list_storage_devices(options: CallOptions = {}): Promise<DeviceDescriptor[]> {
  return sendOr("list_storage_devices", {}, () => [], options);
}

export function list_storage_volumes(options: CallOptions = {}): Promise<VolumeDescriptor[]> {
  return sendOr("list_storage_volumes", {}, () => [], options);
}

export function acquire_disk_image(options: DiskAcquisitionOptions): Promise<DiskAcquisitionResult> {
  return send("acquire_disk_image", { options });
}

export function carve_disk_image(options: CarveOptions): Promise<CarveReport> {
  return send("carve_disk_image", { options });
}

export function extract_carved_candidates(options: ExtractCarvedOptions): Promise<CarveExtractionResult> {
  return send("extract_carved_candidates", { options });
}

export function analyze_partition_table(sourcePath: string): Promise<PartitionTableReport> {
  return send("analyze_partition_table", { sourcePath });
}

export function assess_storage_health(devicePath: string): Promise<StorageHealthReport> {
  return send("assess_storage_health", { devicePath });
}

export function inspect_mobile_backup(backupPath: string): Promise<MobileBackupInspection> {
  return send("inspect_mobile_backup", { backupPath });
}

export function preview_secure_deletion(targets: string[], options: CallOptions = {}): Promise<DeletionPreview> {
  return send("preview_secure_deletion", { targets }, options);
}

export function execute_secure_deletion(options: SecureDeletionOptions): Promise<SecureDeletionResult> {
  return send("execute_secure_deletion", { options });
}

export function verify_deletion_certificate(certificate: DeletionCertificate): Promise<boolean> {
  return send("verify_deletion_certificate", { certificate });
}

// ---- Productivity

export function preview_bulk_rename(paths: string[], rule: RenameRule, options: CallOptions = {}): Promise<RenamePreview> {
  return send("preview_bulk_rename", { paths, rule }, options);
}

export function execute_bulk_rename(preview: RenamePreview): Promise<RenameUndoManifest> {
  return send("execute_bulk_rename", { preview });
}

/** Answers the number of entries renamed back. */
export function undo_bulk_rename(manifest: RenameUndoManifest): Promise<number> {
  return send("undo_bulk_rename", { manifest });
}

export function create_sync_plan(sourceDir: string, targetDir: string): Promise<SyncPlan> {
  return send("create_sync_plan", { sourceDir, targetDir });
}

export function execute_folder_sync(plan: SyncPlan, mode: string): Promise<SyncExecutionResult> {
  return send("execute_folder_sync", { plan, mode });
}

export function inspect_email_file(path: string): Promise<EmailInspection> {
  return send("inspect_email_file", { path });
}

export function analyze_document_intelligence(path: string, optIn: boolean): Promise<DocumentIntelligenceReport> {
  return send("analyze_document_intelligence", { path, optIn });
}

// ---- File dialogs

export interface OpenDialogOptions {
  title?: string | undefined;
  filters?: DialogFilter[] | undefined;
}

export interface FolderDialogOptions {
  title?: string | undefined;
}

export interface SaveDialogOptions {
  title?: string | undefined;
  defaultName?: string | undefined;
  filters?: DialogFilter[] | undefined;
}

function promptedText(message: string, initial?: string): string | null {
  const answer = window.prompt(message, initial);
  return answer === null || answer === "" ? null : answer;
}

function openOptions(titleOrOptions?: string | OpenDialogOptions, filters?: DialogFilter[]): OpenDialogOptions {
  if (typeof titleOrOptions === "object") return titleOrOptions;
  return { title: titleOrOptions, filters };
}

/** Asks for one file; answers its path, or null when the user cancels. */
export function select_file(
  titleOrOptions?: string | OpenDialogOptions,
  filters?: DialogFilter[],
): Promise<string | null> {
  const options = openOptions(titleOrOptions, filters);
  if (!isDesktopShell()) return Promise.resolve(promptedText("Enter file path:"));
  return invokeCommand("select_file", { title: options.title, filters: options.filters });
}

/** Asks for several files; answers their paths, or null when the user cancels. */
export function select_files(
  titleOrOptions?: string | OpenDialogOptions,
  filters?: DialogFilter[],
): Promise<string[] | null> {
  const options = openOptions(titleOrOptions, filters);
  if (!isDesktopShell()) {
    const text = promptedText("Enter file path(s) comma-separated:");
    return Promise.resolve(text === null ? null : text.split(",").map((part) => part.trim()));
  }
  return invokeCommand("select_files", { title: options.title, filters: options.filters });
}

/** Asks for a folder; answers its path, or null when the user cancels. */
export function select_folder(titleOrOptions?: string | FolderDialogOptions): Promise<string | null> {
  const options = typeof titleOrOptions === "object" ? titleOrOptions : { title: titleOrOptions };
  if (!isDesktopShell()) return Promise.resolve(promptedText("Enter directory path:"));
  return invokeCommand("select_folder", { title: options.title });
}

/** Asks where to save; answers the chosen path, or null when the user cancels. */
export function select_save_file(
  titleOrOptions?: string | SaveDialogOptions,
  defaultName?: string,
  filters?: DialogFilter[],
): Promise<string | null> {
  const options =
    typeof titleOrOptions === "object" ? titleOrOptions : { title: titleOrOptions, defaultName, filters };
  if (!isDesktopShell()) return Promise.resolve(promptedText("Enter destination path:", options.defaultName));
  return invokeCommand("select_save_file", {
    title: options.title,
    defaultName: options.defaultName,
    filters: options.filters,
  });
}

// The command groups of the name table, one function per group answering the group's rows,
// each defined in app/commands/<group>_commands.cpp. A new group is declared here and listed
// in kCommandGroups.
//
// Thread contract: called once while the constant table is built.
#pragma once

#include <vector>

#include "app/dispatch/command_row.h"
#include "app/dispatch/dispatcher.h"

namespace corvane::commands {

// get_storage_status, vacuum_database
std::vector<dispatch::CommandSpec> storage_command_specs();
// create_job, cancel_job, get_job, list_jobs
std::vector<dispatch::CommandSpec> job_command_specs();
// get_audit_events, verify_audit_chain, export_audit_log
std::vector<dispatch::CommandSpec> audit_command_specs();
// get_capabilities, rescan_capabilities, detect_office_adapters, detect_ffmpeg_adapters
std::vector<dispatch::CommandSpec> capability_command_specs();
// select_file, select_files, select_folder, select_save_file
std::vector<dispatch::CommandSpec> dialog_command_specs();
// scan_duplicates, dispose_duplicates, export_duplicate_report
std::vector<dispatch::CommandSpec> duplicate_command_specs();
// inspect_file, hash_file, verify_checksum
std::vector<dispatch::CommandSpec> inspection_command_specs();
// inspect_archive, extract_archive, create_archive
std::vector<dispatch::CommandSpec> archive_command_specs();
// create_vault, inspect_vault, unlock_vault, encrypt_file, decrypt_file
std::vector<dispatch::CommandSpec> vault_command_specs();
// create_backup, list_backups, get_backup_manifest, get_backup_stats, analyze_restore_conflicts,
// restore_backup, verify_backup_integrity
std::vector<dispatch::CommandSpec> backup_command_specs();
// inspect_pdf, split_pdf, merge_pdfs, rotate_pdf, scrub_pdf_metadata
std::vector<dispatch::CommandSpec> document_command_specs();
// inspect_csv, deduplicate_csv
std::vector<dispatch::CommandSpec> csv_command_specs();
// convert_office_doc
std::vector<dispatch::CommandSpec> office_command_specs();
// inspect_image, optimize_image
std::vector<dispatch::CommandSpec> media_command_specs();
// list_storage_devices, list_storage_volumes, assess_storage_health
std::vector<dispatch::CommandSpec> storage_inventory_command_specs();
// analyze_partition_table, inspect_mobile_backup
std::vector<dispatch::CommandSpec> partition_command_specs();
// preview_secure_deletion, execute_secure_deletion, verify_deletion_certificate
std::vector<dispatch::CommandSpec> deletion_command_specs();
// inspect_email_file, analyze_document_intelligence
std::vector<dispatch::CommandSpec> productivity_command_specs();
// preview_bulk_rename, execute_bulk_rename, undo_bulk_rename, create_sync_plan, execute_folder_sync
std::vector<dispatch::CommandSpec> rename_sync_command_specs();
// acquire_disk_image, carve_disk_image, extract_carved_candidates
std::vector<dispatch::CommandSpec> recovery_command_specs();

// Every group, in table order.
inline constexpr std::vector<dispatch::CommandSpec> (*kCommandGroups[])() = {
    storage_command_specs,  job_command_specs,       audit_command_specs,     capability_command_specs,
    dialog_command_specs,   inspection_command_specs, duplicate_command_specs, archive_command_specs,
    vault_command_specs,    backup_command_specs,     document_command_specs,  csv_command_specs,
    office_command_specs,   media_command_specs,
    storage_inventory_command_specs,
    partition_command_specs,
    deletion_command_specs,
    productivity_command_specs,
    rename_sync_command_specs,
    recovery_command_specs,
};

}  // namespace corvane::commands

// JSON records of the partition and mobile-backup commands: the PartitionTableReport (with its
// PartitionEntry list) that analyze_partition_table answers and the MobileBackupInspection that
// inspect_mobile_backup answers; each is also its command's audit details. Both are written
// only, every optional field as null when absent.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include "core/records/record.h"
#include "core/recovery/mobile.h"
#include "core/recovery/partitions.h"

namespace corvane::recovery {

inline auto record_table(std::type_identity<PartitionEntry>) {
  using records::field;
  using R = PartitionEntry;
  return records::make_record("PartitionEntry", field("partition_index", &R::partition_index),
                              field("partition_type", &R::partition_type), field("start_lba", &R::start_lba),
                              field("sector_count", &R::sector_count), field("size_bytes", &R::size_bytes),
                              field("is_bootable", &R::is_bootable));
}

inline auto record_table(std::type_identity<PartitionTableReport>) {
  using records::field;
  using R = PartitionTableReport;
  return records::make_record("PartitionTableReport", field("source_path", &R::source_path),
                              field("table_type", &R::table_type), field("sector_size_bytes", &R::sector_size_bytes),
                              field("total_sectors", &R::total_sectors),
                              field("disk_size_bytes", &R::disk_size_bytes), field("partitions", &R::partitions));
}

inline auto record_table(std::type_identity<MobileBackupInspection>) {
  using records::field;
  using R = MobileBackupInspection;
  return records::make_record(
      "MobileBackupInspection", field("backup_path", &R::backup_path), field("platform", &R::platform),
      field("device_name", &R::device_name), field("backup_timestamp", &R::backup_timestamp),
      field("total_files", &R::total_files), field("total_size_bytes", &R::total_size_bytes),
      field("is_encrypted", &R::is_encrypted), field("available_categories", &R::available_categories),
      field("product_type", &R::product_type), field("os_version", &R::os_version), field("notes", &R::notes));
}

}  // namespace corvane::recovery

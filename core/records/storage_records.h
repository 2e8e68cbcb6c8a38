// JSON records of the storage inventory and health commands: the DeviceDescriptor list that
// list_storage_devices answers, the VolumeDescriptor list of list_storage_volumes and the
// StorageHealthReport that assess_storage_health answers and writes as its audit details.
// All three are written only; every optional field is written as null when absent.
//
// Thread contract: tables are immutable; writers are pure functions.
#pragma once

#include "core/records/record.h"
#include "core/storage/storage.h"

namespace corvane::storage {

inline auto record_table(std::type_identity<DeviceDescriptor>) {
  using records::field;
  using R = DeviceDescriptor;
  return records::make_record(
      "DeviceDescriptor", field("device_id", &R::device_id), field("path", &R::path),
      field("friendly_name", &R::friendly_name), field("bus_type", &R::bus_type), field("media_type", &R::media_type),
      field("size_bytes", &R::size_bytes), field("is_removable", &R::is_removable),
      field("is_read_only", &R::is_read_only), field("disk_number", &R::disk_number),
      field("health_status", &R::health_status), field("operational_status", &R::operational_status),
      field("partition_style", &R::partition_style), field("is_system", &R::is_system));
}

inline auto record_table(std::type_identity<VolumeDescriptor>) {
  using records::field;
  using R = VolumeDescriptor;
  return records::make_record(
      "VolumeDescriptor", field("volume_guid", &R::volume_guid), field("drive_letter", &R::drive_letter),
      field("filesystem_type", &R::filesystem_type), field("total_bytes", &R::total_bytes),
      field("free_bytes", &R::free_bytes), field("is_bitlocker_locked", &R::is_bitlocker_locked),
      field("physical_drive_index", &R::physical_drive_index), field("label", &R::label),
      field("device_path", &R::device_path), field("drive_type", &R::drive_type),
      field("health_status", &R::health_status));
}

inline auto record_table(std::type_identity<StorageHealthReport>) {
  using records::field;
  using R = StorageHealthReport;
  return records::make_record(
      "StorageHealthReport", field("device_id", &R::device_id), field("device_path", &R::device_path),
      field("is_ssd", &R::is_ssd), field("trim_enabled", &R::trim_enabled), field("smart_status", &R::smart_status),
      field("reallocated_sectors", &R::reallocated_sectors), field("temperature_celsius", &R::temperature_celsius),
      field("power_on_hours", &R::power_on_hours), field("advisories", &R::advisories),
      field("media_type", &R::media_type), field("trim_status", &R::trim_status),
      field("friendly_name", &R::friendly_name), field("bus_type", &R::bus_type),
      field("disk_number", &R::disk_number), field("size_bytes", &R::size_bytes),
      field("operational_status", &R::operational_status), field("wear_percent", &R::wear_percent),
      field("read_errors_uncorrected", &R::read_errors_uncorrected), field("is_elevated", &R::is_elevated));
}

}  // namespace corvane::storage

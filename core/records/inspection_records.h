// JSON records of the file-inspection commands: the FileInspection answered by
// `inspect_file` and the HashReport answered by `hash_file`. Both are written only (never
// read back); fields in declared order, absent optional values as null, times in their
// RFC 3339 "Z" form.
//
// Thread contract: tables are immutable; writers are pure functions.
#pragma once

#include "core/hashing/hashing.h"
#include "core/inspection/inspection.h"
#include "core/records/record.h"

namespace corvane::inspection {

inline auto record_table(std::type_identity<FileInspection>) {
  using records::field;
  using R = FileInspection;
  return records::make_record("FileInspection", field("file_path", &R::file_path),
                              field("file_size", &R::file_size), field("sha256", &R::sha256),
                              field("blake3", &R::blake3), field("mime_type", &R::mime_type),
                              field("created_at", &R::created_at), field("modified_at", &R::modified_at),
                              field("is_read_only", &R::is_read_only));
}

}  // namespace corvane::inspection

namespace corvane::hashing {

inline auto record_table(std::type_identity<HashReport>) {
  using records::field;
  using R = HashReport;
  return records::make_record("HashReport", field("file_path", &R::file_path), field("file_size", &R::file_size),
                              field("blake3", &R::blake3), field("sha256", &R::sha256),
                              field("sha512", &R::sha512), field("duration_ms", &R::duration_ms),
                              field("throughput_mbps", &R::throughput_mbps));
}

}  // namespace corvane::hashing

// Prints every record and enumeration table as one JSON document: per record its name and
// its fields in declared order (key, value type in the page's type words, whether the field
// may be absent or has a default), per enumeration its form and variants. The front end's
// type check (check_frontend_types.cjs) compares the page's types with this.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/records/archive_records.h"
#include "core/records/backup_records.h"
#include "core/records/core_records.h"
#include "core/records/deletion_records.h"
#include "core/records/document_records.h"
#include "core/records/duplicate_records.h"
#include "core/records/inspection_records.h"
#include "core/records/media_records.h"
#include "core/records/storage_records.h"
#include "core/records/partition_records.h"
#include "core/records/productivity_records.h"
#include "core/records/record.h"
#include "core/records/rename_sync_records.h"
#include "core/records/recovery_records.h"
#include "core/records/shell_records.h"
#include "core/records/vault_records.h"

namespace {

namespace records = corvane::records;
namespace codec = corvane::records::codec;

// Enumeration tables carry no type name of their own; an enumeration missing here does not
// compile.
template <class E>
struct EnumTypeName;
// Expands to one specialization without its closing semicolon, which each use supplies. The type
// is a plain macro argument, so one with a comma outside parentheses would be split in two.
#define QRV_ENUM_TYPE_NAME(type, name) \
  template <>                          \
  struct EnumTypeName<type> {          \
    static constexpr std::string_view value = name; \
  }
// These names are typed by hand and appear twice in the document: as the name of the enumeration's
// own entry and as the type word of each field that holds it. Both come from this one constant, so
// they cannot drift apart.
QRV_ENUM_TYPE_NAME(corvane::jobs::JobType, "JobType");
QRV_ENUM_TYPE_NAME(corvane::jobs::JobStatus, "JobStatus");
QRV_ENUM_TYPE_NAME(corvane::capabilities::Confidence, "Confidence");
QRV_ENUM_TYPE_NAME(corvane::capabilities::Elevation, "Elevation");
QRV_ENUM_TYPE_NAME(corvane::capabilities::CapabilityAvailability, "CapabilityAvailability");
QRV_ENUM_TYPE_NAME(corvane::duplicates::DisposalAction, "DisposalAction");
QRV_ENUM_TYPE_NAME(corvane::backup::RestoreConflictType, "RestoreConflictType");
QRV_ENUM_TYPE_NAME(corvane::deletion::ShreddingAlgorithm, "ShreddingAlgorithm");
QRV_ENUM_TYPE_NAME(corvane::deletion::SanitizationMediaType, "SanitizationMediaType");
QRV_ENUM_TYPE_NAME(corvane::productivity::SyncItemAction, "SyncItemAction");
#undef QRV_ENUM_TYPE_NAME

// The value type of a codec in the page's words: string, number, boolean, a record or
// enumeration name, T[] and [A, B].
template <class C>
struct TypeWord;
// The primary template is declared but never defined, so a field whose codec has no word here
// stops the build instead of printing a wrong type. Text, UUIDs and timestamps share one word, so
// the document does not tell them apart.
template <> struct TypeWord<codec::Text> { static std::string text() { return "string"; } };
template <> struct TypeWord<codec::UuidText> { static std::string text() { return "string"; } };
template <> struct TypeWord<codec::TimestampText> { static std::string text() { return "string"; } };
template <> struct TypeWord<codec::Bool> { static std::string text() { return "boolean"; } };
template <> struct TypeWord<codec::F32> { static std::string text() { return "number"; } };
template <> struct TypeWord<codec::F64> { static std::string text() { return "number"; } };
// Width and sign are dropped: an 8-bit and a 64-bit integer both read "number", the same word as
// the floating-point codecs above.
template <class U> struct TypeWord<codec::Unsigned<U>> { static std::string text() { return "number"; } };
template <class S> struct TypeWord<codec::Signed<S>> { static std::string text() { return "number"; } };
template <class C>
struct TypeWord<codec::ArrayOf<C>> {
  // Built from the inside out, so nesting works to any depth: an ArrayOf a PairOf Text and Bool
  // gives "[string, boolean][]".
  static std::string text() { return TypeWord<C>::text() + "[]"; }
};
template <class C1, class C2>
struct TypeWord<codec::PairOf<C1, C2>> {
  static std::string text() { return "[" + TypeWord<C1>::text() + ", " + TypeWord<C2>::text() + "]"; }
};
template <class T>
struct TypeWord<codec::Record<T>> {
  // The name comes from the record's table, not from its C++ type, and only refers to the record.
  // Its fields are described only if the record is itself in the list in main.
  static std::string text() { return std::string(records::record_table_of<T>().name); }
};
template <class E>
struct TypeWord<codec::Enumeration<E>> {
  // Refers to the enumeration by the same constant that enum_shape puts in its entry.
  static std::string text() { return std::string(EnumTypeName<E>::value); }
};

// The document, written through the record machinery itself.
struct FieldShape {
  std::string key;
  std::string type;
  bool optional = false;   // may be absent: written as null, read from null or a missing key
  bool defaulted = false;  // a missing key takes a default
};
struct RecordShape {
  std::string name;
  std::vector<FieldShape> fields;
};
struct VariantShape {
  std::string name;
  std::optional<std::string> content;  // the content's type word; absent for unit variants
};
struct EnumShape {
  std::string name;
  std::string form;  // "unit", "external" or "adjacent"
  // Set for the "adjacent" form only, as is content_key; the other two forms leave both absent.
  std::optional<std::string> tag_key;
  std::optional<std::string> content_key;
  std::vector<VariantShape> variants;
};
struct TableShapes {
  std::vector<RecordShape> records;
  std::vector<EnumShape> enums;
};

// The parameter carries a type and no value, so the overloads below differ only by which record
// they describe. The five shapes are not in main's lists: the document does not describe itself.
auto record_table(std::type_identity<FieldShape>) {
  using R = FieldShape;
  return records::make_record("FieldShape", records::field("key", &R::key), records::field("type", &R::type),
                              records::field("optional", &R::optional), records::field("defaulted", &R::defaulted));
}
auto record_table(std::type_identity<RecordShape>) {
  using R = RecordShape;
  return records::make_record("RecordShape", records::field("name", &R::name), records::field("fields", &R::fields));
}
auto record_table(std::type_identity<VariantShape>) {
  using R = VariantShape;
  return records::make_record("VariantShape", records::field("name", &R::name),
                              records::field("content", &R::content));
}
// The keys given here are the ones the reader of the document sees, so renaming a string changes
// the output while renaming a member does not.
auto record_table(std::type_identity<EnumShape>) {
  using R = EnumShape;
  return records::make_record("EnumShape", records::field("name", &R::name), records::field("form", &R::form),
                              records::field("tag_key", &R::tag_key), records::field("content_key", &R::content_key),
                              records::field("variants", &R::variants));
}
// The outermost object: its two keys, "records" and "enums", hold the whole document.
auto record_table(std::type_identity<TableShapes>) {
  using R = TableShapes;
  return records::make_record("TableShapes", records::field("records", &R::records),
                              records::field("enums", &R::enums));
}

// Reads only the table of T and never makes a T, so no record needs to be constructible or filled
// in for this.
template <class T>
RecordShape record_shape() {
  const auto& table = records::record_table_of<T>();
  RecordShape out{std::string(table.name), {}};
  // The callback is generic because each field has a type of its own; it is instantiated once per
  // field. The index passed first is not needed here.
  records::detail::for_each_indexed(table.fields, [&](auto, const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    // The word is taken from the field's codec, and being absent or defaulted is kept in the two
    // flags beside it. TypeWord has no form for an optional value, so an optional text field reads
    // "string" with the optional flag true.
    out.fields.push_back({std::string(f.key), TypeWord<std::remove_cvref_t<decltype(f.codec)>>::text(),
                          F::is_optional, F::has_default});
  });
  return out;
}

// Handles both kinds of enumeration table: plain lists of names, and tables whose variants may
// carry content.
template <class E>
EnumShape enum_shape() {
  const auto& table = records::enum_table_of<E>();
  using Table = std::remove_cvref_t<decltype(table)>;
  // Starts as the unit form, which the first branch leaves as it is; the other branch overwrites
  // the form and, where needed, the keys.
  EnumShape out{std::string(EnumTypeName<E>::value), "unit", std::nullopt, std::nullopt, {}};
  // The choice must be made at compile time: the two kinds of table have different members, and
  // the branch not taken is discarded without being instantiated.
  if constexpr (records::detail::IsUnitEnumTable<Table>::value) {
    for (const auto name : table.names) out.variants.push_back({std::string(name), std::nullopt});
  } else {
    // Whether the content sits beside a tag is a value in the table, so this part is decided at
    // run time, unlike the kind of table.
    out.form = table.adjacent ? "adjacent" : "external";
    if (table.adjacent) {
      out.tag_key = std::string(table.tag_key);
      out.content_key = std::string(table.content_key);
    }
    // Here the index matters: it arrives as a type whose value is a compile-time constant, which
    // lets it select an alternative of E below.
    records::detail::for_each_indexed(table.variants, [&](auto index, const auto& variant) {
      using Variant = std::remove_cvref_t<decltype(variant)>;
      VariantShape shape{std::string(variant.name), std::nullopt};
      // A struct variant names no codec, so its record is found by position: the variant at index
      // 2 takes alternative 2 of E. The table must therefore list its variants in the order of the
      // std::variant's alternatives, or the content would name the wrong record.
      if constexpr (std::is_same_v<Variant, records::StructVariant>) {
        using A = std::variant_alternative_t<decltype(index)::value, E>;
        shape.content = std::string(records::record_table_of<A>().name);
      } else if constexpr (!std::is_same_v<Variant, records::UnitVariant>) {
        // What is left has a codec, and its word is the content. A unit variant matches neither
        // branch and keeps its content absent.
        shape.content = TypeWord<std::remove_cvref_t<decltype(variant.codec)>>::text();
      }
      out.variants.push_back(std::move(shape));
    });
  }
  return out;
}

// Elements of a braced list are evaluated left to right, so the entries come out in the order of
// the template arguments and the output stays the same from run to run.
template <class... Ts>
std::vector<RecordShape> record_shapes() {
  return {record_shape<Ts>()...};
}

template <class... Es>
std::vector<EnumShape> enum_shapes() {
  return {enum_shape<Es>()...};
}

}  // namespace

int main() {
  namespace archives = corvane::archives;
  namespace audit = corvane::audit;
  namespace backup = corvane::backup;
  namespace capabilities = corvane::capabilities;
  namespace discovery = corvane::discovery;
  namespace duplicates = corvane::duplicates;
  namespace hashing = corvane::hashing;
  namespace inspection = corvane::inspection;
  namespace jobs = corvane::jobs;
  namespace vaults = corvane::vaults;
  namespace documents = corvane::documents;
  namespace media = corvane::media;
  namespace storage = corvane::storage;
  namespace deletion = corvane::deletion;
  namespace productivity = corvane::productivity;
  namespace recovery = corvane::recovery;
  // Every table of core/: the check fails when a table declared there is missing here.
  TableShapes shapes;
  // Nothing here removes duplicates: a type listed twice would be printed twice.
  shapes.records = record_shapes<
      jobs::Job, audit::AuditEvent, capabilities::RequiresAdapter, capabilities::Capability,
      discovery::OfficeAdapterStatus, discovery::FfmpegAdapterStatus, records::CreateJobPayload,
      records::DialogFilter, records::StorageStatus, inspection::FileInspection, hashing::HashReport,
      duplicates::DuplicateFileEntry, duplicates::DuplicateGroup, duplicates::DuplicateScanReport,
      duplicates::ExpectedFile, duplicates::MoveToStaging, duplicates::DisposalReport, records::DuplicateAuditReport,
      archives::ArchiveEntryInfo, archives::ArchiveSummary, archives::ArchiveExtractionOptions,
      archives::ArchiveCreateOptions, archives::SkippedEntry, archives::ArchiveResult, vaults::VaultCreateOptions,
      vaults::VaultUnlockOptions, vaults::FileEncryptOptions, vaults::FileDecryptOptions,
      vaults::VaultCreateReport, vaults::VaultUnlockReport, vaults::VaultFileEntry, vaults::VaultInspection,
      vaults::FileCryptoReport, backup::BackupCreateOptions, backup::BackupCreateResult, backup::SnapshotSummary,
      backup::BackupEntry, backup::SnapshotManifest, backup::BackupStats, backup::RestoreOptions,
      backup::RestoreResult, backup::RestoreConflictItem, backup::RestoreConflictReport,
      backup::IntegrityDrillReport, records::RepositoryConfig, documents::PdfSplitOptions,
      documents::PdfMergeOptions, documents::PdfRotateOptions, documents::PdfScrubOptions,
      documents::PdfInspection, documents::DocumentOperationResult, documents::CsvDeduplicateOptions,
      documents::OfficeConvertOptions, documents::CsvInspection, documents::CsvDeduplicateResult,
      media::ImageOptimizeOptions, media::ImageInspection, media::MediaOperationResult,
      media::VideoTranscodeOptions, media::AudioExtractOptions, media::MediaInspection,
      storage::DeviceDescriptor, storage::VolumeDescriptor, storage::StorageHealthReport,
      corvane::recovery::PartitionTableReport, corvane::recovery::PartitionEntry,
      corvane::recovery::MobileBackupInspection,
      deletion::SecureDeletionOptions, deletion::DeletionCertificate, deletion::DeletionTarget,
      deletion::DeletionPreview, deletion::SecureDeletionResult,
      productivity::EmailInspection, productivity::EmailAttachment, productivity::DocumentIntelligenceReport,
      productivity::RenameRule, productivity::RenamePreview, productivity::RenamePreviewItem,
      productivity::RenameUndoManifest, productivity::RenameUndoEntry, productivity::SyncPlan,
      productivity::SyncConflictItem, productivity::SyncExecutionResult,
      recovery::DiskAcquisitionOptions, recovery::DiskAcquisitionResult, recovery::DiskAcquisitionCheckpoint,
      recovery::CarveOptions, recovery::RecoveryCandidate, recovery::CarveReport, recovery::ExtractCarvedOptions,
      recovery::CarveExtractionResult>();
  // Each type here needs its name registered above. The reverse is not enforced by the compiler:
  // an enumeration named there but left out here builds and is simply not printed.
  shapes.enums = enum_shapes<jobs::JobType, jobs::JobStatus, capabilities::Confidence, capabilities::Elevation,
                             capabilities::CapabilityAvailability, duplicates::DisposalAction,
                             backup::RestoreConflictType, deletion::ShreddingAlgorithm,
                             deletion::SanitizationMediaType, productivity::SyncItemAction>();
  const std::string text = records::json_text(shapes, {.indented = true});
  // Written by length rather than as a C string. Standard output receives only the document and a
  // final newline, so it can be parsed whole.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

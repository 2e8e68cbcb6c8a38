// Snapshot manifests: the file form, reading, listing and the repository statistics.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/repository_io.h"
#include "core/files/files.h"
#include "core/hashing/unicode_space.h"
#include "core/records/backup_records.h"
#include "core/records/json_writer.h"
#include "core/records/record.h"
#include "core/util/text.h"

namespace corvane::backup {
namespace {

namespace fs = std::filesystem;
using detail::has_json_extension;
using detail::read_text_file;
using records::Json;


constexpr std::array<std::string_view, 10> kManifestFields{
    "snapshot_id", "parent_snapshot_id", "created_at", "title", "source_path",
    "total_files", "total_bytes", "unique_bytes", "deduplicated_bytes", "entries"};
constexpr std::array<std::string_view, 5> kEntryFields{"relative_path", "file_size", "modified_at", "blake3_hash",
                                                       "is_readonly"};

template <std::size_t N>
bool names_field(const std::array<std::string_view, N>& fields, std::string_view key) {
  return std::find(fields.begin(), fields.end(), key) != fields.end();
}

// Parses the text while watching for a field given twice in the manifest or one of its
// entries: the object model would keep only the last of them and hide the fault.
records::ReadResult<Json> parse_watching_repeats(std::string_view text) {
  enum class Role : std::uint8_t { Manifest, Entries, Entry, Other };
  struct Frame {
    bool object = false;
    Role role = Role::Other;
    std::size_t elements = 0;
    std::string last_key;
    std::vector<std::string> keys;
  };
  std::vector<Frame> stack;
  std::string repeated;
  const auto role_of_new_container = [&stack]() {
    if (stack.empty()) return Role::Manifest;
    Frame& parent = stack.back();
    Role role = Role::Other;
    if (parent.role == Role::Manifest) {
      if (parent.object ? parent.last_key == "entries" : parent.elements == 9) role = Role::Entries;
    } else if (parent.role == Role::Entries) {
      role = Role::Entry;
    }
    if (!parent.object) parent.elements++;
    return role;
  };
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame frame;
        frame.object = event == Json::parse_event_t::object_start;
        frame.role = role_of_new_container();
        stack.push_back(std::move(frame));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (stack.empty() || !parsed.is_string()) break;
        Frame& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        const bool known = (frame.role == Role::Manifest && names_field(kManifestFields, frame.last_key)) ||
                           (frame.role == Role::Entry && names_field(kEntryFields, frame.last_key));
        if (!known) break;
        if (repeated.empty() && std::find(frame.keys.begin(), frame.keys.end(), frame.last_key) != frame.keys.end()) {
          repeated = frame.last_key;
        }
        frame.keys.push_back(frame.last_key);
        break;
      }
      case Json::parse_event_t::value:
        if (!stack.empty() && !stack.back().object) stack.back().elements++;
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (!repeated.empty()) return std::unexpected(records::duplicate_field(repeated));
    return value;
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

bool is_snapshot_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string manifest_to_pretty_json(const SnapshotManifest& manifest) {
  records::IndentedJsonWriter out;
  out.open('{');
  out.key("snapshot_id");
  out.string(manifest.snapshot_id);
  out.key("parent_snapshot_id");
  if (manifest.parent_snapshot_id) {
    out.string(*manifest.parent_snapshot_id);
  } else {
    out.null();
  }
  out.key("created_at");
  out.string(manifest.created_at);
  out.key("title");
  out.string(manifest.title);
  out.key("source_path");
  out.string(manifest.source_path);
  out.key("total_files");
  out.number(manifest.total_files);
  out.key("total_bytes");
  out.number(manifest.total_bytes);
  out.key("unique_bytes");
  out.number(manifest.unique_bytes);
  out.key("deduplicated_bytes");
  out.number(manifest.deduplicated_bytes);
  out.key("entries");
  out.open('[');
  for (const auto& entry : manifest.entries) {
    out.element();
    out.open('{');
    out.key("relative_path");
    out.string(entry.relative_path);
    out.key("file_size");
    out.number(entry.file_size);
    out.key("modified_at");
    out.string(entry.modified_at);
    out.key("blake3_hash");
    out.string(entry.blake3_hash);
    out.key("is_readonly");
    out.boolean(entry.is_readonly);
    out.close('}');
  }
  out.close(']');
  out.close('}');
  return out.take();
}

CoreResult<SnapshotManifest> parse_snapshot_manifest(std::string_view text) {
  auto json = parse_watching_repeats(text);
  if (!json) return std::unexpected(CoreError::Serialization(std::move(json.error())));
  auto manifest = records::deserialize_snapshot_manifest(*json);
  if (!manifest) return std::unexpected(CoreError::Serialization(std::move(manifest.error())));
  return std::move(*manifest);
}

CoreResult<SnapshotManifest> load_snapshot_manifest(const fs::path& repository, std::string_view snapshot_id) {
  const std::string_view t = hashing::trim_unicode_space(snapshot_id);
  if (t.empty() || t.size() > 64 || !std::all_of(t.begin(), t.end(), is_snapshot_id_char)) {
    return std::unexpected(CoreError::SecurityValidation("Invalid snapshot ID '" + std::string(snapshot_id) +
                                                         "'. Expected a UUID such as 3f2b6c1e-...-..."));
  }
  if (auto valid = files::check_path(repository); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to read snapshot manifest: "));
  }
  const fs::path path = repository / "snapshots" / (std::string(t) + ".json");
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return std::unexpected(CoreError::NotFound("Snapshot not found: " + std::string(t)));
  }
  auto text = read_text_file(path);
  if (!text) return std::unexpected(CoreError::Io("Failed to read snapshot manifest: " + text.error()));
  return parse_snapshot_manifest(*text);
}

CoreResult<std::vector<SnapshotSummary>> list_snapshots(const fs::path& repository) {
  if (auto valid = files::check_path(repository); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error(), "Failed to read snapshots directory: "));
  }
  const fs::path folder = repository / "snapshots";
  std::vector<SnapshotSummary> out;
  struct stat facts {};
  if (::stat(folder.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return out;
  std::error_code code;
  fs::directory_iterator it(folder, code);
  if (code) {
    return std::unexpected(CoreError::Io("Failed to read snapshots directory: " + os_error_text(code)));
  }
  for (; it != fs::directory_iterator(); it.increment(code)) {
    if (code) break;
    if (!has_json_extension(it->path().filename().native())) continue;
    auto text = read_text_file(it->path());
    if (!text) continue;
    auto manifest = parse_snapshot_manifest(*text);
    if (!manifest) continue;
    out.push_back({std::move(manifest->snapshot_id), std::move(manifest->parent_snapshot_id),
                   std::move(manifest->created_at), std::move(manifest->title), std::move(manifest->source_path),
                   manifest->total_files, manifest->total_bytes});
  }
  if (code) return std::unexpected(CoreError::Io("Snapshot dir entry error: " + os_error_text(code)));
  std::stable_sort(out.begin(), out.end(),
                   [](const SnapshotSummary& a, const SnapshotSummary& b) { return a.created_at > b.created_at; });
  return out;
}

CoreResult<BackupStats> get_backup_stats_job(const fs::path& repository) {
  auto summaries = list_snapshots(repository);
  if (!summaries) return std::unexpected(std::move(summaries.error()));
  std::uint64_t logical = 0;
  for (const auto& summary : *summaries) logical += summary.total_bytes;
  std::uint64_t physical = 0;
  const fs::path blobs = repository / "blobs";
  struct stat facts {};
  if (::stat(blobs.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
    // Every regular file below blobs (links followed) but the temporaries of unfinished runs.
    files::WalkPolicy policy;
    policy.follow_links = true;
    const auto visit = [&](const files::WalkEntry& entry) -> CoreResult<files::WalkAction> {
      if (entry.kind == files::EntryKind::File && !detail::is_pending_name(entry.name)) {
        physical += static_cast<std::uint64_t>(entry.facts.st_size);
      }
      return files::WalkAction::Continue;
    };
    const auto failed = [](const files::WalkFailure& failure) -> CoreResult<void> {
      switch (failure.step) {
        case files::WalkStep::OpenFolder:
          return std::unexpected(CoreError::Io("Failed to read dir " + util::lossy_utf8(failure.path) + ": " +
                                               os_error_text(failure.error)));
        case files::WalkStep::ListFolder:
          return std::unexpected(CoreError::Io("Directory entry error: " + os_error_text(failure.error)));
        case files::WalkStep::ReadEntry:  // a dangling link or a vanished entry
        case files::WalkStep::Name:
          return {};
      }
      return {};
    };
    if (auto walked = files::walk_tree(blobs.native(), policy, visit, failed); !walked) {
      return std::unexpected(std::move(walked.error()));
    }
  }
  BackupStats stats;
  stats.repository_path = util::path_text(repository);
  stats.total_snapshots = summaries->size();
  stats.total_logical_bytes = logical;
  stats.total_physical_bytes = physical;
  stats.deduplication_ratio =
      logical > 0 ? 1.0 - static_cast<double>(physical) / static_cast<double>(logical) : 0.0;
  stats.snapshots = std::move(*summaries);
  return stats;
}

}  // namespace corvane::backup

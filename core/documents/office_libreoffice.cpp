// One soffice run: a fresh private folder (profile and output), soffice headless on the
// absolute source, the result found in that folder and moved to the final output path. The
// folder is removed whatever the outcome.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/documents/document_output.h"
#include "core/documents/office.h"
#include "core/documents/office_convert.h"
#include "core/files/files.h"
#include "core/util/text.h"
#include "core/util/uuid.h"

namespace corvane::documents {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferBytes = 64 * 1024;
constexpr int kFolderNameAttempts = 16;

// Removes the run's folder and everything in it when the run ends; links soffice may have
// left there are removed, never followed.
class RunFolder {
 public:
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes "qrv-office-" + 32 hex digits below `temp_folder` (mode 0700: /tmp is shared), with a
// fresh name when one is taken. The error is the errno of the failed step.
std::expected<fs::path, int> make_run_folder(const fs::path& temp_folder) {
  if (auto valid = files::check_path(temp_folder); !valid) return std::unexpected(valid.error());
  std::error_code made;
  fs::create_directories(temp_folder, made);
  if (made) return std::unexpected(made.value());
  for (int attempt = 0; attempt < kFolderNameAttempts; ++attempt) {
    const auto uuid = util::Uuid::generate_v4();
    fs::path candidate = temp_folder / ("qrv-office-" + util::hex_lower(uuid.bytes.data(), uuid.bytes.size()));
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::string trimmed_output(std::string_view bytes) { return trim_whitespace(util::lossy_utf8(bytes)); }

// The file soffice wrote: stem.target when it is there, else the first entry in listing order
// whose extension (lower-cased) is the target. Only regular files count: nothing soffice
// leaves is followed.
std::optional<fs::path> find_result(const fs::path& folder, const std::string& stem, std::string_view target) {
  std::error_code error;
  const fs::path expected = folder / (stem + "." + std::string(target));
  if (fs::symlink_status(expected, error).type() == fs::file_type::regular) return expected;
  fs::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    std::error_code facts_error;
    if (entry.symlink_status(facts_error).type() != fs::file_type::regular || facts_error) continue;
    const auto extension = entry.path().filename().extension().native();
    if (extension.size() <= 1) continue;
    if (util::ascii_lower(std::string_view(extension).substr(1)) == target) return entry.path();
  }
  return std::nullopt;
}

// Copies `result` to `final_path` through a temporary file in the final folder and a rename:
// a copy that fails leaves whatever was at the final path as it was. soffice's own file is
// never renamed into place: the copy is placed like every document output (checked by the
// command's guard just before its rename, a link written through only to a regular file, a
// replaced file's mode and owner kept). The error is the system's text.
std::expected<void, std::string> copy_into_place(const fs::path& result, const std::string& final_path) {
  auto source = files::RegularFile::open(result, {.no_follow = true});
  if (!source) return std::unexpected(source.error());
  auto output = files::AtomicOutput::create(final_path, document_output_options());
  if (!output) return std::unexpected(os_error_text(output.error()));
  std::vector<char> buffer(kCopyBufferBytes);
  while (true) {
    const ssize_t got = source->read_some(buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(os_error_text(errno));
    if (got == 0) break;
    if (auto written = output->write(buffer.data(), static_cast<std::size_t>(got)); !written) {
      return std::unexpected(os_error_text(written.error()));
    }
  }
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(os_error_text(placed.error()));
  return {};
}

}  // namespace

std::string libreoffice_profile_url(const fs::path& profile_folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(profile_folder, error);
  if (error) absolute = profile_folder;
  std::string url = "file://";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : absolute.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

std::vector<std::string> libreoffice_arguments(const std::string& profile_url, const std::string& out_folder,
                                               const std::string& absolute_source, std::string_view target,
                                               std::string_view source_extension) {
  std::vector<std::string> arguments{"-env:UserInstallation=" + profile_url, "--headless", "--norestore"};
  if (source_extension == "pdf" && (target == "doc" || target == "odt" || target == "docx")) {
    arguments.emplace_back("--infilter=writer_pdf_import");
  }
  arguments.emplace_back("--convert-to");
  arguments.emplace_back(target);
  arguments.emplace_back("--outdir");
  arguments.push_back(out_folder);
  arguments.push_back(absolute_source);
  return arguments;
}

CoreResult<std::string> run_libreoffice_conversion(const OfficeConversionEnv& env, const std::string& soffice_path,
                                                   const std::string& source_path, const std::string& output_path,
                                                   std::string_view target, std::string_view source_extension) {
  if (!env.run_child) return std::unexpected(CoreError::Io("Failed to execute LibreOffice: no process runner"));
  auto made = make_run_folder(env.temp_folder);
  if (!made) return std::unexpected(CoreError::from_errno(made.error()));
  const RunFolder folder(std::move(*made));

  // An absolute path never starts with "-" (no option) and never reads as a URL.
  std::error_code absolute_error;
  fs::path absolute_source = fs::absolute(source_path, absolute_error);
  if (absolute_error) return std::unexpected(CoreError::from_io_error(absolute_error));

  ChildRequest request;
  request.argv.push_back(soffice_path);
  for (auto& argument : libreoffice_arguments(libreoffice_profile_url(folder.path() / "profile"),
                                              folder.path().native(), absolute_source.native(), target,
                                              source_extension)) {
    request.argv.push_back(std::move(argument));
  }
  // Without HOME soffice cannot start headless; the run's own folder serves.
  if (!env.home || env.home->empty()) request.environment.emplace_back("HOME", folder.path().native());
  request.time_limit = env.time_limit;

  const ChildOutcome outcome = env.run_child(request);
  if (!outcome.started) {
    return std::unexpected(CoreError::Io("Failed to execute LibreOffice: " + outcome.start_error));
  }
  if (outcome.timed_out) {
    return std::unexpected(CoreError::Document(fmt::format(
        "LibreOffice conversion timed out after {} s",
        std::chrono::duration_cast<std::chrono::seconds>(env.time_limit).count())));
  }
  if (outcome.exit_code != 0) {
    return std::unexpected(CoreError::Document(fmt::format("LibreOffice conversion failed with exit code {}: {}",
                                                           outcome.exit_code, trimmed_output(outcome.stderr_text))));
  }

  const fs::path source_name = fs::path(source_path).filename();
  if (source_name.empty()) return std::unexpected(CoreError::Document("Invalid source filename"));
  const std::string stem = util::lossy_utf8(source_name.stem().native());

  const auto result = find_result(folder.path(), stem, target);
  if (!result) {
    return std::unexpected(CoreError::Document(fmt::format("LibreOffice exited without producing target file. {} {}",
                                                           trimmed_output(outcome.stdout_text),
                                                           trimmed_output(outcome.stderr_text))));
  }

  const std::string final_path = final_output_path(output_path, target);
  if (auto copied = copy_into_place(*result, final_path); !copied) {
    return std::unexpected(CoreError::Io("Failed to write converted output: " + copied.error()));
  }
  return final_path;
}

}  // namespace corvane::documents

// The office conversion job: the request's checks in a fixed order (source, output folder,
// overwrite guard, target), then LibreOffice when it is installed and can export the pair,
// then the built-in engine, whose table of formats decides whether the pair can be served
// without LibreOffice.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/documents/csv.h"
#include "core/documents/document_output.h"
#include "core/documents/office.h"
#include "core/documents/office_convert.h"
#include "core/documents/office_package.h"
#include "core/files/files.h"
#include "core/util/log.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

constexpr std::array<std::string_view, 20> kNativeSources{
    "md",   "markdown", "txt", "text", "pdf", "doc", "docx", "odt", "rtf", "htm",
    "html", "xls",      "xlsx", "ods", "csv", "tsv", "ppt",  "pptx", "odp", "epub",
};
constexpr std::array<std::string_view, 16> kNativeTargets{
    "md", "txt", "pdf", "doc", "docx", "odt", "rtf", "html", "xls", "xlsx", "ods", "csv", "ppt", "pptx", "odp", "epub",
};

// What LibreOffice is used for, by kind of source: the image exports (png, jpg, svg), pdf and
// the office formats of the same kind, which the built-in engine writes only as minimal files.
// Plain-text and markup targets (txt, html, epub, md) of text documents and presentations
// stay with the built-in engine, which keeps what LibreOffice's filters lose there (an RTF
// table's columns and an ODT's footnotes in txt, a deck's slide texts in html, a valid EPUB),
// and so do EPUB sources, which LibreOffice reads slowly and worse. Legacy binary sources
// (doc, xls, ppt), which the built-in engine only harvests for printable runs, go to
// LibreOffice for every target it exports.
constexpr std::array<std::string_view, 3> kImageTargets{"png", "jpg", "svg"};
constexpr std::array<std::string_view, 6> kTextDocumentSources{"docx", "odt", "rtf", "txt", "html", "htm"};
constexpr std::array<std::string_view, 5> kTextDocumentTargets{"pdf", "docx", "doc", "odt", "rtf"};
constexpr std::array<std::string_view, 3> kSpreadsheetSources{"xlsx", "ods", "csv"};
constexpr std::array<std::string_view, 6> kSpreadsheetTargets{"pdf", "xlsx", "xls", "ods", "csv", "html"};
constexpr std::array<std::string_view, 2> kPresentationSources{"pptx", "odp"};
constexpr std::array<std::string_view, 4> kPresentationTargets{"pdf", "pptx", "ppt", "odp"};
constexpr std::array<std::string_view, 3> kLegacySources{"doc", "xls", "ppt"};
constexpr std::array<std::string_view, 7> kLegacyTextTargets{"pdf", "docx", "doc", "odt", "rtf", "txt", "html"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_ascii_alnum_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// The text after the file name's last dot, lower-cased; empty without a dot, when the only
// dot leads the name (.profile), or when the extension is not valid UTF-8.
std::string source_extension_of(const std::string& source_path) {
  const auto extension = std::filesystem::path(source_path).filename().extension().native();
  if (extension.size() <= 1) return {};
  const std::string_view text = std::string_view(extension).substr(1);
  if (!util::is_valid_utf8(text)) return {};
  return util::unicode_lower(text);
}

CoreError source_not_found(const OfficeConvertOptions& options) {
  return CoreError::NotFound("Source document not found: " + options.source_path);
}

// A regular file, links followed; a path that cannot be examined counts as missing.
bool is_regular_source(const std::string& path) {
  if (!files::check_path(path)) return false;
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

// Why LibreOffice did not serve a pair the built-in engine cannot serve either.
enum class LibreOfficeOutcome { NotInstalled, DoesNotExport, Failed };

// The refusal names what really happened: only where LibreOffice is missing does it ask for
// it to be installed.
CoreError capability_error(std::string_view source_extension, std::string_view target, LibreOfficeOutcome outcome) {
  constexpr std::string_view kBuiltIn =
      "select one of the built-in offline formats (PDF .pdf, Word .docx, Text .txt, HTML .html, Markdown .md, RTF .rtf).";
  std::string reason;
  switch (outcome) {
    case LibreOfficeOutcome::NotInstalled:
      reason = fmt::format("Conversion from '.{}' to '.{}' requires LibreOffice for complex spreadsheet or presentation "
                           "rendering. Please install LibreOffice (apt install libreoffice) or {}",
                           source_extension, target, kBuiltIn);
      break;
    case LibreOfficeOutcome::DoesNotExport:
      reason = fmt::format("Conversion from '.{}' to '.{}' is supported neither by LibreOffice nor by the built-in "
                           "engine. Please {}",
                           source_extension, target, kBuiltIn);
      break;
    case LibreOfficeOutcome::Failed:
      reason = fmt::format("Conversion from '.{}' to '.{}' failed in LibreOffice and is not supported by the built-in "
                           "engine. Please check the source document or {}",
                           source_extension, target, kBuiltIn);
      break;
  }
  return CoreError::CapabilityUnavailable("CAP-DOC-03", std::move(reason));
}

}  // namespace

bool native_conversion_supported(std::string_view source, std::string_view target) {
  const std::string source_lower = util::unicode_lower(source);
  const std::string target_lower = util::unicode_lower(target);
  return std::find(kNativeSources.begin(), kNativeSources.end(), source_lower) != kNativeSources.end() &&
         std::find(kNativeTargets.begin(), kNativeTargets.end(), target_lower) != kNativeTargets.end();
}

bool libreoffice_exports(std::string_view source, std::string_view target) {
  const std::string source_lower = util::unicode_lower(source);
  const std::string target_lower = util::unicode_lower(target);
  const bool office_source = listed(kTextDocumentSources, source_lower) || listed(kSpreadsheetSources, source_lower) ||
                             listed(kPresentationSources, source_lower) || listed(kLegacySources, source_lower);
  if (office_source && listed(kImageTargets, target_lower)) return true;
  if (listed(kTextDocumentSources, source_lower)) return listed(kTextDocumentTargets, target_lower);
  if (listed(kSpreadsheetSources, source_lower)) return listed(kSpreadsheetTargets, target_lower);
  if (listed(kPresentationSources, source_lower)) return listed(kPresentationTargets, target_lower);
  if (source_lower == "doc") return listed(kLegacyTextTargets, target_lower);
  if (source_lower == "xls") return listed(kSpreadsheetTargets, target_lower);
  if (source_lower == "ppt") return listed(kPresentationTargets, target_lower);
  return false;
}

CoreResult<DocumentOperationResult> convert_office_doc_job(const OfficeConvertOptions& options,
                                                           const OfficeConversionEnv& env) {
  const auto started = std::chrono::steady_clock::now();

  if (!is_regular_source(options.source_path)) return std::unexpected(source_not_found(options));

  // The folder the output goes into; a root or a bare file name has none to create.
  const std::filesystem::path output(options.output_path);
  if (auto valid = files::check_path(options.output_path); !valid) {
    return std::unexpected(CoreError::from_errno(valid.error()));
  }
  const auto parent = output.parent_path();
  if (!output.has_relative_path() || parent.empty()) {
    return std::unexpected(CoreError::Document("Invalid output path directory"));
  }
  // "dir/", "dir/." and "dir/.." name a folder, not a file: appending ".{target}" would write
  // a hidden file inside it.
  const auto name = output.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(CoreError::from_errno(EISDIR));

  // Both engines write the final path (".{target}" appended to an output without extension):
  // that is the file that must not be the source, as well as the path the user named. The
  // guard's normalised form of it is what they write, so what was compared is what is written.
  const std::string target = util::ascii_lower(trim_whitespace(options.target_format));
  const std::string final_path = final_output_path(options.output_path, target);
  const auto same_as_source = [] {
    return CoreError::Validation("Output path must differ from the source document (refusing to overwrite the source)");
  };
  const auto refused = [&](int error) {
    if (error == kOutputIsSource) return same_as_source();
    if (error == kOutputNotRegularFile) return CoreError::Io("Failed to write converted output: " + os_error_text(error));
    return CoreError::from_errno(error);
  };
  auto guard = files::OutputGuard::make(final_path, {options.source_path});
  if (!guard) return std::unexpected(refused(guard.error()));
  auto made = guard->make_parent_folders();
  if (!made) return std::unexpected(refused(made.error()));
  made->keep();
  if (is_same_path(options.source_path, options.output_path) || is_same_path(options.source_path, final_path)) {
    return std::unexpected(same_as_source());
  }

  if (!is_ascii_alnum_word(target)) {
    return std::unexpected(CoreError::Validation("Unsupported target format '" + options.target_format + "'"));
  }
  const std::string source_extension = source_extension_of(options.source_path);

  // Every output either engine places from here on is checked by the guard once more just
  // before its rename.
  const GuardedDocumentOutputs guarded(*guard);
  std::optional<std::string> written;
  bool via_libreoffice = false;
  const bool exports = libreoffice_exports(source_extension, target);
  const std::optional<std::string> soffice = env.locate_soffice && exports ? env.locate_soffice() : std::nullopt;
  LibreOfficeOutcome outcome = soffice ? LibreOfficeOutcome::DoesNotExport : LibreOfficeOutcome::NotInstalled;
  // soffice is started only for a pair it can export: for any other (Markdown, say) a cold
  // start takes many seconds only to fail, and the built-in engine does the work.
  if (soffice) {
    // soffice has no caps of its own: a package part that expands past the built-in
    // readers' caps is refused before it is started.
    if (auto sizes = package::check_package_sizes(options.source_path); !sizes) return std::unexpected(sizes.error());
    {
      auto converted =
          run_libreoffice_conversion(env, *soffice, options.source_path, guard->path(), target, source_extension);
      if (converted) {
        written = std::move(*converted);
        via_libreoffice = true;
      } else {
        outcome = LibreOfficeOutcome::Failed;
        log::get("qrv_core::documents::office")
            ->warn("LibreOffice conversion failed: {}; evaluating native fallback", converted.error().message());
      }
    }
  }

  if (!written) {
    if (!native_conversion_supported(source_extension, target)) {
      // Whether LibreOffice is there at all, for a pair it was not asked to convert.
      if (!exports && env.locate_soffice && env.locate_soffice()) outcome = LibreOfficeOutcome::DoesNotExport;
      return std::unexpected(capability_error(source_extension, target, outcome));
    }
    auto converted = write_native_document(options.source_path, guard->path(), target, source_extension);
    if (!converted) {
      // The guard's refusal at the last step reaches the writers as an errno text.
      if (auto now = guard->check(); !now && now.error() == kOutputIsSource) return std::unexpected(same_as_source());
      return std::unexpected(std::move(converted.error()));
    }
    written = std::move(*converted);
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::error_code sized;
  std::uint64_t size = std::filesystem::file_size(*written, sized);
  if (sized) size = 0;
  // The path as the user named it (with the appended extension), not its normalised form.
  written = final_path;

  DocumentOperationResult result;
  result.success = true;
  result.message = via_libreoffice
                       ? fmt::format("Converted via LibreOffice to {} ({} bytes) in {} ms", util::ascii_upper(target), size,
                                     duration_ms)
                       : fmt::format("Converted via QRV Native Engine to {} ({} bytes) in {} ms", util::ascii_upper(target),
                                     size, duration_ms);
  result.output_files.push_back(util::lossy_utf8(*written));
  result.duration_ms = duration_ms;
  return result;
}

}  // namespace corvane::documents

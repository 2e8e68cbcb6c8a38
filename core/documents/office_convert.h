// Office conversion: one document converted to the format named by a file extension, through
// LibreOffice's soffice when it is installed and exports that pair (libreoffice_exports), else
// (or when soffice fails) through the built-in engine (office.h), refused with capability
// CAP-DOC-03 when neither can serve the pair.
//
// soffice runs headless as a child process from an argument vector (never a shell), with the
// absolute source path, a private profile in a fresh folder of its own below the system's
// temporary folder ("qrv-office-" + 32 hex digits of a random UUID, mode 0700), HOME set when
// the environment has none, no descriptor of this program, and a time limit after which its
// whole process group is killed. Its result is copied through a temporary file and a rename to
// the final output path; the folder is removed after every run.
//
// The final output path is the output path, or the output path + "." + target when it has no
// extension; the output guard (files::OutputGuard) is made for that final path against the
// source before anything is written, both engines write its normalised form, and every output
// they place is checked by it again just before its rename: neither engine can write over its
// own source, nor replace a device node, FIFO, socket or folder (or what a link there names).
//
// Thread contract: no shared state; conversions may run at once on any threads (each soffice
// run has its own profile and folder). convert_office_doc_job blocks its thread while soffice
// runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/pdf.h"
#include "core/error/error.h"

namespace corvane::documents {

struct OfficeConvertOptions {
  std::string source_path;
  std::string output_path;
  std::string target_format;
};

inline constexpr std::chrono::seconds kLibreOfficeTimeLimit{300};

// One child-process run as the conversion asks for it.
struct ChildRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Changes on top of the current environment (nullopt removes the variable).
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::chrono::milliseconds time_limit{0};
};

struct ChildOutcome {
  bool started = false;    // false: `start_error` holds the system's text
  bool timed_out = false;  // killed (with its process group) at the time limit
  int exit_code = -1;      // -1 when ended by a signal
  std::string stdout_text;
  std::string stderr_text;
  std::string start_error;
};

// What the conversion needs of the machine; the application layer fills it from the platform
// layer, tests put fakes in.
struct OfficeConversionEnv {
  // The soffice that discovery reports, or nothing when LibreOffice is not installed.
  std::function<std::optional<std::string>()> locate_soffice;
  std::function<ChildOutcome(const ChildRequest&)> run_child;
  std::filesystem::path temp_folder;  // the system's temporary folder
  std::chrono::milliseconds time_limit = kLibreOfficeTimeLimit;
  // HOME of the program's environment (nullopt when unset): soffice gets its folder as HOME
  // when this is empty.
  std::optional<std::string> home;
};

// The built-in engine's table: true when `source` (one of 20 extensions) may be converted to
// `target` (one of 16); both compared lower-cased.
bool native_conversion_supported(std::string_view source, std::string_view target);

// True when LibreOffice is tried for the pair: every office source (docx, odt, rtf, txt, html,
// htm; xlsx, ods, csv; pptx, odp; doc, xls, ppt) to the image formats png, jpg and svg;
// text documents to pdf, docx, doc, odt and rtf; spreadsheets to pdf, xlsx, xls, ods, csv and
// html; presentations to pdf, pptx, ppt and odp; the legacy doc as a text document and also to
// txt and html, xls as a spreadsheet, ppt as a presentation. Text and markup targets otherwise, and
// pdf, md and epub sources, stay with the built-in engine. Compared lower-cased.
bool libreoffice_exports(std::string_view source, std::string_view target);

// The body of convert_office_doc.
CoreResult<DocumentOperationResult> convert_office_doc_job(const OfficeConvertOptions& options,
                                                           const OfficeConversionEnv& env);

// One soffice run; answers the final path written.
CoreResult<std::string> run_libreoffice_conversion(const OfficeConversionEnv& env, const std::string& soffice_path,
                                                   const std::string& source_path, const std::string& output_path,
                                                   std::string_view target, std::string_view source_extension);

// The pieces of a run, for tests.
// "file://" + the folder's absolute path, each byte outside A-Z a-z 0-9 - . _ ~ / written %XX.
std::string libreoffice_profile_url(const std::filesystem::path& profile_folder);
// soffice's arguments after the program, in order.
std::vector<std::string> libreoffice_arguments(const std::string& profile_url, const std::string& out_folder,
                                               const std::string& absolute_source, std::string_view target,
                                               std::string_view source_extension);

}  // namespace corvane::documents

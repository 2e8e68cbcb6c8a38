// The PDF commands. inspect_pdf reads one file and appends no audit event; split_pdf,
// merge_pdfs, rotate_pdf and scrub_pdf_metadata each append one event after success, with the
// answer as its details and the source (the output for a merge) as its resource. A split that
// fails after placing pieces appends its event too ("PARTIAL", the pieces in the details; they
// stay), as does one that only made its output folder ("FAILED").
#include "app/commands/command_groups.h"
#include "app/commands/failed_change.h"
#include "core/audit/audit.h"
#include "core/documents/pdf.h"
#include "core/records/document_records.h"
#include "core/records/json_writer.h"

namespace corvane::commands {

namespace documents = corvane::documents;
using namespace dispatch::rows;

namespace {

// The failure of a split, with the pieces it left in the output folder.
FailedCall split_failure(const CoreError& error, const documents::PdfSplitOptions& options,
                         const FolderListing& before, bool folder_existed) {
  const SortedChanges changes = sorted_changes(before, list_folder(options.output_dir, false));
  const bool made_folder = !folder_existed && node_facts(options.output_dir).exists;
  if (changes.empty() && !made_folder) return FailedCall(error.message());
  records::JsonWriter out;
  out.begin_object();
  out.key("error");
  out.string(error.message());
  out.key("output_dir");
  out.string(options.output_dir);
  out.key("output_dir_created");
  out.boolean(made_folder);
  out.key("files_written");
  write_names(out, changes.files_written);
  out.key("files_replaced");
  write_names(out, changes.files_replaced);
  out.end_object();
  const std::string_view outcome =
      changes.files_changed() ? corvane::audit::kOutcomePartial : corvane::audit::kOutcomeFailed;
  return FailedCall(error.message(), FailedChange{std::string(outcome), options.source_pdf, out.take()});
}

}  // namespace

std::vector<dispatch::CommandSpec> document_command_specs() {
  return {
      command("inspect_pdf", takes(arg<std::string>("path")),
              [](const std::string& path) { return documents::read_pdf_info(path); }),
      command("split_pdf", takes(arg<documents::PdfSplitOptions>("options")),
              [](const documents::PdfSplitOptions& options)
                  -> std::expected<documents::DocumentOperationResult, FailedCall> {
                const FolderListing before = list_folder(options.output_dir, false);
                const bool existed = node_facts(options.output_dir).exists;
                auto split = documents::split_pdf_job(options);
                if (split) return std::move(*split);
                return std::unexpected(split_failure(split.error(), options, before, existed));
              })
          .audit("PDF_SPLIT", [](const documents::DocumentOperationResult&,
                                 const documents::PdfSplitOptions& options) { return options.source_pdf; }),
      command("merge_pdfs", takes(arg<documents::PdfMergeOptions>("options")),
              [](const documents::PdfMergeOptions& options) { return documents::merge_pdfs_job(options); })
          .audit("PDF_MERGE", [](const documents::DocumentOperationResult&,
                                 const documents::PdfMergeOptions& options) { return options.output_pdf; }),
      command("rotate_pdf", takes(arg<documents::PdfRotateOptions>("options")),
              [](const documents::PdfRotateOptions& options) { return documents::rotate_pdf_job(options); })
          .audit("PDF_ROTATE", [](const documents::DocumentOperationResult&,
                                  const documents::PdfRotateOptions& options) { return options.source_pdf; }),
      command("scrub_pdf_metadata", takes(arg<documents::PdfScrubOptions>("options")),
              [](const documents::PdfScrubOptions& options) { return documents::scrub_pdf_metadata_job(options); })
          .audit("PDF_SCRUB_METADATA", [](const documents::DocumentOperationResult&,
                                          const documents::PdfScrubOptions& options) { return options.source_pdf; }),
  };
}

}  // namespace corvane::commands

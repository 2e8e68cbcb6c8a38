// The PDF commands. inspect_pdf reads one file and appends no audit event; split_pdf,
// merge_pdfs, rotate_pdf and scrub_pdf_metadata each append one event after success, with the
// answer as its details and the source (the output for a merge) as its resource.
#include "app/commands/command_groups.h"
#include "core/documents/pdf.h"
#include "core/records/document_records.h"

namespace corvane::commands {

namespace documents = corvane::documents;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> document_command_specs() {
  return {
      command("inspect_pdf", takes(arg<std::string>("path")),
              [](const std::string& path) { return documents::read_pdf_info(path); }),
      command("split_pdf", takes(arg<documents::PdfSplitOptions>("options")),
              [](const documents::PdfSplitOptions& options) { return documents::split_pdf_job(options); })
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

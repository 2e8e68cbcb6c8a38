// PDF driver for bench/pdf_bench.sh: one split or merge through the core, its result on
// standard output:
//   qrv_pdf_driver split SOURCE OUTPUT_DIR       (one file per page)
//   qrv_pdf_driver merge OUTPUT SOURCE...
// prints "files=N ms=N" (the files written and the job's own duration). Not a benchmark on
// its own (bench/run runs only qrv_bench_* programs).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/documents/pdf.h"

int main(int argc, char** argv) {
  namespace documents = corvane::documents;
  const std::string mode = argc > 1 ? argv[1] : "";
  corvane::CoreResult<documents::DocumentOperationResult> result;
  if (mode == "split" && argc == 4) {
    documents::PdfSplitOptions options;
    options.source_pdf = argv[2];
    options.output_dir = argv[3];
    options.page_ranges = "all";
    result = documents::split_pdf_job(options);
  } else if (mode == "merge" && argc >= 4) {
    documents::PdfMergeOptions options;
    options.output_pdf = argv[2];
    for (int i = 3; i < argc; ++i) options.source_pdfs.emplace_back(argv[i]);
    result = documents::merge_pdfs_job(options);
  } else {
    std::cerr << "usage: qrv_pdf_driver split SOURCE OUTPUT_DIR | merge OUTPUT SOURCE...\n";
    return 2;
  }
  if (!result) {
    std::cerr << result.error().message() << "\n";
    return 1;
  }
  std::printf("files=%zu ms=%llu\n", result->output_files.size(),
              static_cast<unsigned long long>(result->duration_ms));
  return 0;
}

// Document engine driver for bench/office_bench.sh: one DOCX source read into the model and
// written as a PDF or as Markdown, its result on standard output:
//   qrv_office_driver pdf SOURCE.docx OUTPUT.pdf
//   qrv_office_driver md SOURCE.docx OUTPUT.md
// prints "blocks=N read_ms=N write_ms=N" (the model's blocks and the time each step took), so
// a slow run shows which side the time goes to. Not a benchmark on its own (bench/run runs
// only qrv_bench_* programs).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/documents/office.h"

namespace {

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  namespace documents = corvane::documents;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc != 4 || (mode != "pdf" && mode != "md")) {
    std::cerr << "usage: qrv_office_driver pdf|md SOURCE.docx OUTPUT\n";
    return 2;
  }
  const std::string source = argv[2];
  const std::string output = argv[3];

  // The reader and writer a DOCX source and this target are dispatched to.
  const auto read_start = std::chrono::steady_clock::now();
  auto model = documents::read_docx_document(source);
  const long long read_ms = elapsed_ms(read_start);
  if (!model) {
    std::cerr << model.error().message() << "\n";
    return 1;
  }
  const auto write_start = std::chrono::steady_clock::now();
  auto written = mode == "pdf" ? documents::write_native_pdf(*model, output) : documents::write_markdown(*model, output);
  const long long write_ms = elapsed_ms(write_start);
  if (!written) {
    std::cerr << written.error().message() << "\n";
    return 1;
  }
  std::printf("blocks=%zu read_ms=%lld write_ms=%lld\n", model->blocks.size(), read_ms, write_ms);
  return 0;
}

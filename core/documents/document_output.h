// How every document output is placed, for the PDF engine and the built-in document writers:
// a link at the target is written through (the file it names is replaced, as writing through
// it would), the new file is flushed before the rename (a crash leaves the old file or the
// whole new one), and a replaced file keeps its permission bits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/files/files.h"

namespace corvane::documents {

inline files::OutputOptions document_output_options() {
  files::OutputOptions options;
  options.through_link = true;
  return options;
}

inline constexpr files::CommitOptions kDocumentCommit{
    .replace = true, .flush = files::Flush::Data, .keep_mode = true};

// Writes `bytes` as the whole file at `path`, placed as above; the error is the errno of the
// failed step.
inline std::expected<void, int> write_whole_file(const std::string& path, std::string_view bytes) {
  auto output = files::AtomicOutput::create(path, document_output_options());
  if (!output) return std::unexpected(output.error());
  if (auto written = output->write(bytes.data(), bytes.size()); !written) return std::unexpected(written.error());
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(placed.error());
  return {};
}

}  // namespace corvane::documents

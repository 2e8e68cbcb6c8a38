// How every document output is placed, for the PDF engine and the built-in document writers:
// a link at the target is written through (the file it names is replaced, as writing through
// it would), the new file is flushed before the rename (a crash leaves the old file or the
// whole new one), and a replaced file keeps its permission bits and, where the process may set
// them, its owner and group.
//
// The output guard of a command (files::OutputGuard) reaches the writers through the thread
// that writes: the command sets it with GuardedDocumentOutputs around the engine it calls, and
// every output placed on that thread meanwhile is checked by it when it is created and again
// just before its rename. The writers themselves take only a path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/files/files.h"

namespace corvane::documents {

// The guard in force on this thread, or null. Defined once in the core (not inline), so that
// the engine modules, which take the core's symbols from the program, see the same variable.
const files::OutputGuard*& current_document_guard();

// Puts `guard` in force on this thread for the object's life (the previous one after it).
class GuardedDocumentOutputs {
 public:
  explicit GuardedDocumentOutputs(const files::OutputGuard& guard) : saved_(current_document_guard()) {
    current_document_guard() = &guard;
  }
  ~GuardedDocumentOutputs() { current_document_guard() = saved_; }
  GuardedDocumentOutputs(const GuardedDocumentOutputs&) = delete;
  GuardedDocumentOutputs& operator=(const GuardedDocumentOutputs&) = delete;

 private:
  const files::OutputGuard* saved_;
};

inline files::OutputOptions document_output_options() {
  files::OutputOptions options;
  options.through_link = true;
  options.guard = current_document_guard();
  return options;
}

inline constexpr files::CommitOptions kDocumentCommit{
    .replace = true, .flush = files::Flush::Data, .keep_mode = true, .keep_owner = true};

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

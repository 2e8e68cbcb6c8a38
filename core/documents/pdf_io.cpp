// Reading sources whole, parsing them, and writing outputs that appear only when complete.
#include "core/documents/pdf_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <utility>

#include <qpdf/Pipeline.hh>

#include "core/documents/document_output.h"

namespace corvane::documents::pdf_io {

namespace {

// The end of qpdf's writer pipeline: gathers the many small pieces the writer emits into
// 64 KiB blocks for the output file. A failed write is remembered, never thrown: qpdf finishes
// its pipelines in destructors, where a second exception would end the program. What comes
// after a failure is dropped, and the caller asks error() once the writer is done.
class OutputPipeline final : public Pipeline {
 public:
  explicit OutputPipeline(files::AtomicOutput& output) : Pipeline("output file", nullptr), output_(output) {
    buffer_.reserve(kBlock);
  }
  void write(unsigned char const* data, size_t length) override {
    while (length > 0 && error_ == 0) {
      const std::size_t take = std::min(length, kBlock - buffer_.size());
      buffer_.append(reinterpret_cast<const char*>(data), take);
      data += take;
      length -= take;
      if (buffer_.size() == kBlock) drain();
    }
  }
  void finish() override { drain(); }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  void drain() {
    if (buffer_.empty() || error_ != 0) return;
    if (auto written = output_.write(buffer_.data(), buffer_.size()); !written) error_ = written.error();
    buffer_.clear();
  }
  files::AtomicOutput& output_;
  std::string buffer_;
  int error_ = 0;
};

}  // namespace

std::expected<SourceBytes, SourceError> read_source(const std::string& path) {
  if (!files::check_path(path)) return std::unexpected(SourceError{SourceError::Kind::Unreadable, os_error_text(EINVAL)});
  auto file = files::RegularFile::open(path);
  if (!file) {
    // A regular file that cannot be opened (no permission) is there but unreadable; anything
    // else at the path is not a source at all.
    struct stat facts {};
    const bool regular = ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    return std::unexpected(
        SourceError{regular ? SourceError::Kind::Unreadable : SourceError::Kind::NotRegular, std::move(file.error())});
  }
  struct stat facts {};
  if (::fstat(file->fd(), &facts) != 0) return std::unexpected(SourceError{SourceError::Kind::Unreadable, os_error_text(errno)});
  auto bytes = std::make_shared<std::string>();
  // The size is a hint only (the file may grow or shrink while it is read).
  if (facts.st_size > 0 && static_cast<std::uint64_t>(facts.st_size) < bytes->max_size()) {
    bytes->reserve(static_cast<std::size_t>(facts.st_size));
  }
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = file->read_some(block, sizeof block);
    if (got < 0) return std::unexpected(SourceError{SourceError::Kind::Unreadable, os_error_text(errno)});
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > bytes->max_size() - bytes->size()) {
      return std::unexpected(SourceError{SourceError::Kind::Unreadable, os_error_text(EFBIG)});
    }
    bytes->append(block, static_cast<std::size_t>(got));
  }
  return SourceBytes{std::move(bytes), FileIdentity{facts.st_dev, facts.st_ino}};
}

std::expected<Document, std::string> parse(const std::shared_ptr<const std::string>& bytes,
                                           const std::string& description) {
  try {
    Document document{bytes, QPDF::create()};
    document.pdf->setSuppressWarnings(true);
    document.pdf->processMemoryFile(description.c_str(), bytes->data(), bytes->size());
    return document;
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
}

CoreResult<files::MadeFolders> make_folder(const std::string& folder) {
  if (folder.empty()) return files::MadeFolders{};  // the working folder
  auto made = files::make_folders(folder);
  if (!made) return std::unexpected(CoreError::from_errno(made.error()));
  return std::move(*made);
}

CoreResult<files::MadeFolders> make_output_folder(const std::string& output) {
  if (!files::check_path(output)) return std::unexpected(CoreError::from_errno(EINVAL));
  const std::filesystem::path parent = std::filesystem::path(output).parent_path();
  if (parent.empty()) return files::MadeFolders{};
  return make_folder(parent.native());
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat facts {};
  if (!files::check_path(path) || ::stat(path.c_str(), &facts) != 0) return std::nullopt;
  return FileIdentity{facts.st_dev, facts.st_ino};
}

std::expected<void, std::string> save_document(QPDF& pdf, const std::string& target,
                                               const std::function<void(QPDFWriter&)>& configure) {
  auto output = files::AtomicOutput::create(target, document_output_options());
  if (!output) return std::unexpected(os_error_text(output.error()));
  try {
    OutputPipeline pipeline(*output);
    QPDFWriter writer(pdf);
    // Streams are written as they are stored, neither decoded nor compressed anew.
    writer.setStreamDataMode(qpdf_s_preserve);
    if (configure) configure(writer);
    writer.setOutputPipeline(&pipeline);
    writer.write();
    pipeline.finish();
    if (pipeline.error() != 0) return std::unexpected(os_error_text(pipeline.error()));
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  } catch (...) {
    return std::unexpected(std::string("the PDF library failed while writing"));
  }
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(os_error_text(placed.error()));
  return {};
}

std::expected<void, std::string> save_bytes(const std::string& bytes, const std::string& target) {
  auto output = files::AtomicOutput::create(target, document_output_options());
  if (!output) return std::unexpected(os_error_text(output.error()));
  if (auto written = output->write(bytes.data(), bytes.size()); !written) {
    return std::unexpected(os_error_text(written.error()));
  }
  if (auto placed = output->commit(kDocumentCommit); !placed) return std::unexpected(os_error_text(placed.error()));
  return {};
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace corvane::documents::pdf_io


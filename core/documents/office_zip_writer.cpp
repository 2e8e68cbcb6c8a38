// The package writers' ZIP writer: libzip writing through a callback sink onto an AtomicOutput.
#include "core/documents/office_zip_writer.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/archives/zip_sink.h"
#include "core/documents/document_output.h"
#include "core/files/files.h"
#include "core/util/time.h"

namespace corvane::documents {

namespace {

// Entries are queued in a libzip archive whose output passes through a sink onto the descriptor of
// an AtomicOutput. Control runs from create through any number of add calls to finish, which
// closes the archive first and commits the output second; write_package runs that sequence for a
// ready list of entries. The State object owns the output, the sink, the archive and the entry
// bytes, and a null archive handle in it marks a finished package. An archive that was never
// closed is discarded unwritten by this deleter.
struct ZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

}  // namespace

// The order of the members matters. The sink takes its descriptor from output, so output must be
// initialized first; in destruction, which runs in reverse, the archive is discarded while the
// sink and the output still exist.
struct PackageWriter::State {
  explicit State(files::AtomicOutput out) : output(std::move(out)), sink(output.fd(), archives::ZipSinkOptions{}) {}
  files::AtomicOutput output;
  archives::ZipFileSink sink;
  std::unique_ptr<zip_t, ZipDiscarder> zip;
  // Entry bytes stay here until zip_close has read them.
  std::vector<std::unique_ptr<std::string>> contents;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};

PackageWriter::PackageWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the header because State is complete only in this file. A
// moved-from writer has a null state_, which add and finish dereference, so it may only be
// destroyed.
PackageWriter::PackageWriter(PackageWriter&&) noexcept = default;
PackageWriter::~PackageWriter() = default;  // an unfinished package is discarded with its output

std::expected<PackageWriter, std::string> PackageWriter::create(const std::string& path) {
  auto output = files::AtomicOutput::create(path, document_output_options());
  if (!output) return std::unexpected(os_error_text(output.error()));
  auto state = std::make_unique<State>(std::move(*output));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = state->sink.make_source(&error);
  zip_t* zip = target ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
  if (!zip) {
    // libzip takes over the source only when the open succeeds, so after a failure it is still
    // ours to free.
    if (target) zip_source_free(target);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(std::move(text));
  }
  zip_error_fini(&error);
  state->zip.reset(zip);
  // Taken once, so that all entries of a package carry the same time.
  const util::DosTime now = util::dos_time_now_utc();
  state->dos_time = now.time;
  state->dos_date = now.date;
  return PackageWriter(std::move(state));
}

std::expected<void, std::string> PackageWriter::add(std::string_view name, std::string content, EntryMethod method) {
  zip_t* zip = state_->zip.get();
  if (!zip) return std::unexpected(std::string("the package is already finished"));
  // Each string has its own heap allocation because libzip keeps the bare pointer: growing a
  // vector of plain strings could move the bytes of short ones.
  auto& bytes = state_->contents.emplace_back(std::make_unique<std::string>(std::move(content)));
  zip_source_t* source = zip_source_buffer(zip, bytes->data(), bytes->size(), 0);
  if (!source) return std::unexpected(std::string(zip_strerror(zip)));
  // libzip needs a terminated name, which a string_view does not promise.
  const std::string entry(name);
  const zip_int64_t index = zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_GUESS);
  // Without an overwrite flag a duplicate name fails here. The archive owns the source only after
  // a successful add, which is why it is freed here but not when the settings below fail.
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(std::string(zip_strerror(zip)));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  const bool stored = method == EntryMethod::Stored;
  if (zip_set_file_compression(zip, at, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(zip, at, state_->dos_time, state_->dos_date, 0) != 0)
    return std::unexpected(std::string(zip_strerror(zip)));
  return {};
}

std::expected<void, PackageFailure> PackageWriter::finish() {
  zip_t* zip = state_->zip.get();
  if (!zip) return std::unexpected(PackageFailure{PackageFailure::Kind::Zip, "the package is already finished"});
  if (zip_close(zip) != 0) {
    // A failed write also makes zip_close fail, so the sink is asked first: its errno tells an
    // output error from one of libzip's own. Either way the archive stays open and owned by the
    // state, and is discarded with it.
    if (state_->sink.failed_errno() != 0)
      return std::unexpected(PackageFailure{PackageFailure::Kind::Write, os_error_text(state_->sink.failed_errno())});
    return std::unexpected(PackageFailure{PackageFailure::Kind::Zip, zip_strerror(zip)});
  }
  // Released without running the deleter, which would free the archive a second time. The null
  // handle left behind makes later calls of add and finish return an error.
  state_->zip.release();  // zip_close has freed it
  state_->contents.clear();
  if (auto placed = state_->output.commit(kDocumentCommit); !placed)
    return std::unexpected(PackageFailure{PackageFailure::Kind::Write, os_error_text(placed.error())});
  return {};
}

std::string open_xml_fixed_part(std::string_view root_start, std::initializer_list<std::string_view> children,
                                std::string_view root_end) {
  std::string part(kOpenXmlDeclaration);
  part += '\n';
  part += root_start;
  part += '\n';
  for (std::string_view child : children) {
    part += "  ";
    // Children are copied as they stand, so they must already be well-formed markup.
    part += child;
    part += '\n';
  }
  part += root_end;
  return part;
}

CoreResult<void> write_package(const std::string& path, std::string_view create_failed,
                               std::string_view finish_failed, std::vector<PackageEntry> entries) {
  auto writer = PackageWriter::create(path);
  if (!writer) return std::unexpected(CoreError::Io(std::string(create_failed) + writer.error()));
  for (auto& entry : entries) {
    // Returning early destroys the writer before finish, so the output is never committed.
    if (auto added = writer->add(entry.name, std::move(entry.content), entry.method); !added)
      return std::unexpected(CoreError::Io(std::move(added.error())));
  }
  if (auto finished = writer->finish(); !finished) {
    if (finished.error().kind == PackageFailure::Kind::Write) return std::unexpected(CoreError::Io(finished.error().text));
    return std::unexpected(CoreError::Io(std::string(finish_failed) + finished.error().text));
  }
  return {};
}

}  // namespace corvane::documents

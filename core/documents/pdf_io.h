// What the PDF jobs share: reading a source whole, parsing it with qpdf, walking its page
// tree, and writing a document (or bytes) through an AtomicOutput under an output guard.
// Private to the documents module.
//
// Thread contract: stateless functions; a Document belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/error/error.h"
#include "core/files/files.h"

namespace corvane::documents::pdf_io {

// A source read whole into memory; the path is not read again.
struct SourceBytes {
  std::shared_ptr<const std::string> bytes;
  files::FileIdentity identity;
};

struct SourceError {
  // NotRegular: the path names nothing, a folder, or anything but a regular file (a FIFO, a
  // device); Unreadable: a regular file (or a text holding NUL) that could not be read.
  enum class Kind { NotRegular, Unreadable } kind = Kind::Unreadable;
  std::string cause;  // the system's error text: "No such file or directory (os error 2)"
};

// Opens the path with the regular-file opener (never blocking on a FIFO), reads it to its end
// and closes it.
std::expected<SourceBytes, SourceError> read_source(const std::string& path);

// A parsed document over the bytes it was parsed from (qpdf reads them lazily, so they live
// exactly as long as the document).
struct Document {
  std::shared_ptr<const std::string> bytes;
  std::shared_ptr<QPDF> pdf;  // declared after the bytes: destroyed first
};

// Parses the bytes (warnings are kept quiet; damaged cross-reference tables are recovered; an
// encrypted file is opened with the empty user password). The error is qpdf's reason.
std::expected<Document, std::string> parse(const std::shared_ptr<const std::string>& bytes,
                                           const std::string& description);

// The page objects of the document in page-tree order, found without recursion, so a tree
// nested any number of levels deep costs memory in proportion to the file and never the
// stack. Only dictionaries are pages or nodes: a kid that names a missing object (or is no
// dictionary) is passed over, a node met a second time (a loop, or a subtree shared by two
// parents) is not entered again, and a page object listed twice is given a copy of its own
// for its second place, as qpdf's own page list does. Direct page dictionaries are made
// objects of their own. The tree is otherwise left as it is. qpdf errors (a damaged object
// read on the way) are thrown as qpdf's exceptions.
inline constexpr std::array<const char*, 4> kInheritable{"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
using Inherited = std::array<QPDFObjectHandle, kInheritable.size()>;  // uninitialised: none
struct PageTree {
  std::vector<QPDFObjectHandle> pages;
  std::vector<Inherited> inherited;  // per page: what the nodes above it give
  bool made_objects = false;         // some page or value was made an object of its own
};
struct PageListOptions {
  // Takes every kid that is no page or node, or a node met before, out of its Kids array and
  // sets each node's Count to the pages below it, so that what is written holds exactly the
  // pages listed.
  bool repair = false;
  // Makes an inherited value held directly in a node (a MediaBox array, a Resources
  // dictionary) an object of its own, shared by the pages that inherit it.
  bool share_inherited = false;
};
PageTree page_list(QPDF& pdf, const PageListOptions& options = {});

// Makes the page tree one root whose kids are the walk's pages, each page holding
// the attributes it inherited (MediaBox, CropBox, Resources, Rotate), which the root gives up;
// the nodes between are left unreferenced. qpdf's own page functions, which recurse, are safe
// on the document afterwards. A document without a page-tree root gets one.
void flatten_page_tree(QPDF& pdf, const PageTree& tree);

// Creates `folder` with its missing parents. The folders made are removed again unless the
// caller keeps them (a failed job leaves none). Error: CoreError::Io with the system's text.
CoreResult<files::MadeFolders> make_folder(const std::string& folder);

// How an output's placement failed: the guard's codes (kOutputIsSource, kOutputNotRegularFile)
// or the system's errno, and the cause as text (the system's text, or qpdf's reason).
struct SaveError {
  int code = 0;  // 0 for a failure of qpdf's writer
  std::string cause;
};

// Writes the document to `guard.path()` through a temporary file in its folder that is flushed
// and renamed over the target only when complete; the guard is checked again just before the
// rename. `configure` sets the writer up before writing. A write during which qpdf warns (a
// stream it could not decrypt or decode is written empty or changed), or whose file does not
// pass qpdf's structural check (check_written), fails with qpdf's text and leaves nothing under
// the name. The flush runs while the file is checked.
std::expected<void, SaveError> save_document(QPDF& pdf, const files::OutputGuard& guard,
                                             const std::function<void(QPDFWriter&)>& configure = {});

// A written file, neither checked, flushed nor named yet, with the bytes written to it (for the
// check). Dropping the output leaves nothing.
struct WrittenDocument {
  files::AtomicOutput output;
  std::string bytes;
};
// The write of save_document up to the check: a write during which qpdf warns fails here.
std::expected<WrittenDocument, SaveError> write_unchecked(QPDF& pdf, const files::OutputGuard& guard,
                                                          const std::function<void(QPDFWriter&)>& configure = {});

// The rest of save_document for a file written already: checked while it is flushed, then
// named. A file that fails the check leaves nothing under the name.
std::expected<void, SaveError> place_checked(WrittenDocument written);

// qpdf's own structural check of a written file: it must parse, every stream it can decode
// must decode, and every page's content streams must parse, all without a warning. Answers the
// first problem, or nothing for a sound file. Each call parses the bytes in QPDF objects of its
// own, so calls may run on several threads at once; a file of many pages has its pages'
// contents parsed in shares on the parallel work pool, each share in a parse of its own, when
// `threads` (0: the cores this process may run on) is 2 or more; with 1 it is one parse.
std::optional<std::string> check_written(const std::string& bytes, std::size_t threads = 0);
// The failure text of a file check_written refused for `problem`.
std::string unsound_text(const std::string& problem);

// Writes bytes held already as the whole file at `guard.path()`, placed as save_document
// places its file (they are not checked).
std::expected<void, SaveError> save_bytes(const std::string& bytes, const files::OutputGuard& guard);

// Whole milliseconds since `started`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started);

}  // namespace corvane::documents::pdf_io

// Reading sources whole, parsing them, and writing outputs that appear only when complete.
#include "core/documents/pdf_io.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <tbb/parallel_for.h>

#include "core/documents/document_output.h"
#include "core/documents/pdf_content_scan.h"
#include "core/util/cores.h"

namespace corvane::documents::pdf_io {

namespace {

// The end of qpdf's writer pipeline: keeps everything written (the check reads it back from
// memory) and passes it on to the output file in 64 KiB blocks. A failed write is remembered,
// never thrown: qpdf finishes its pipelines in destructors, where a second exception would end
// the program. What comes after a failure is dropped, and the caller asks error() once the
// writer is done.
class OutputPipeline final : public Pipeline {
 public:
  explicit OutputPipeline(files::AtomicOutput& output) : Pipeline("output file", nullptr), output_(output) {}
  void write(unsigned char const* data, size_t length) override {
    if (error_ != 0) return;
    written_.append(reinterpret_cast<const char*>(data), length);
    if (written_.size() - passed_ >= kBlock) pass_on();
  }
  void finish() override { pass_on(); }
  int error() const { return error_; }
  // Everything written, for the check of the finished file.
  std::string take_written() { return std::move(written_); }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  void pass_on() {
    if (error_ != 0 || passed_ == written_.size()) return;
    if (auto done = output_.write(written_.data() + passed_, written_.size() - passed_); !done) {
      error_ = done.error();
      return;
    }
    passed_ = written_.size();
  }
  files::AtomicOutput& output_;
  std::string written_;
  std::size_t passed_ = 0;  // bytes of written_ already in the file
  int error_ = 0;
};

// Parser callbacks that only let the content parser run to the end of each stream.
class DiscardContents final : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle) override {}
  void handleEOF() override {}
};

// Whether qpdf's content parser must read the page: most pages' decoded contents pass the plain
// scan, which gives qpdf's verdict in a fraction of its time. A page whose contents cannot be
// read, or whose reading warns, is parsed too, so that qpdf answers it in its own words.
bool needs_content_parse(QPDF& pdf, QPDFObjectHandle page) {
  std::string contents;
  try {
    const std::size_t warned = pdf.numWarnings();
    Pl_String pipe("page contents", nullptr, contents);
    QPDFPageObjectHelper(page).pipeContents(&pipe);
    if (pdf.numWarnings() != warned) return true;
  } catch (...) {
    return true;
  }
  return !plainly_sound_contents(contents);
}

// Parses the page's contents with qpdf unless the plain scan shows them sound.
void check_page_contents(QPDF& pdf, QPDFObjectHandle page, QPDFObjectHandle::ParserCallbacks& discard) {
  if (needs_content_parse(pdf, page)) QPDFPageObjectHelper(page).parseContents(&discard);
}

// Pages whose contents one share of the check parses; a file of fewer than twice this is
// checked in one parse, and fewer pages than that left for qpdf are parsed in the main one.
constexpr std::size_t kPagesPerShare = 32;

// A page of the written file: its object id and its number (from 1) in the page list.
struct PageRef {
  QPDFObjGen id;
  std::size_t number;
};

// What one part of the check found: the first failure (a thrown parse, or the first page that
// fails) and the warnings raised, in order.
struct ShareOutcome {
  std::optional<std::string> failure;
  std::vector<std::string> warnings;
};

void take_warnings(QPDF& pdf, ShareOutcome& outcome) {
  for (const QPDFExc& warning : pdf.getWarnings()) outcome.warnings.emplace_back(warning.what());
}

// The contents of `pages`, pages the plain scan left to qpdf, parsed in order in `pdf`: the
// first page that fails ends it.
void parse_pages(QPDF& pdf, const std::vector<PageRef>& pages, ShareOutcome& outcome) {
  DiscardContents contents;
  for (const PageRef& page : pages) {
    try {
      QPDFPageObjectHelper(pdf.getObject(page.id)).parseContents(&contents);
    } catch (const std::exception& failure) {
      outcome.failure = fmt::format("page {}: {}", page.number, failure.what());
      return;
    }
  }
}

// `work` done on the written bytes in a parse of its own, whose warnings follow; a throw is
// the outcome's failure.
ShareOutcome in_own_parse(const std::string& bytes, const std::function<void(QPDF&, ShareOutcome&)>& work) {
  ShareOutcome outcome;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("written PDF", bytes.data(), bytes.size());
    work(pdf, outcome);
    take_warnings(pdf, outcome);
  } catch (const std::exception& failure) {
    outcome.failure = std::string(failure.what());
  } catch (...) {
    outcome.failure = std::string("the PDF library failed while checking");
  }
  return outcome;
}

// One share of the pages left to qpdf: only the pages given are read.
ShareOutcome check_share(const std::string& bytes, const std::vector<PageRef>& pages) {
  return in_own_parse(bytes, [&](QPDF& pdf, ShareOutcome& outcome) { parse_pages(pdf, pages, outcome); });
}

// qpdf's warnings as one text: each one, in the order given.
std::string joined(const std::vector<QPDFExc>& warnings) {
  std::string text;
  for (const QPDFExc& warning : warnings) {
    if (!text.empty()) text += "; ";
    text += warning.what();
  }
  return text;
}

// Every object of `pdf` read and every stream decoded to nowhere, as qpdf's check does; a throw
// is the failure, a stream that does not decode leaves qpdf's warning. The streams are piped
// one by one rather than through a writer into a discard, which would also lay out every
// object as text: a written file holds only objects its writer reached, so the objects are the
// same. `will_retry` gives the warning the words a writer's decode gives it.
std::optional<std::string> decode_all(QPDF& pdf) {
  try {
    Pl_Discard discard;
    for (QPDFObjectHandle& object : pdf.getAllObjects()) {
      if (object.isStream()) {
        object.pipeStreamData(&discard, 0, qpdf_dl_generalized, /*suppress_warnings=*/false, /*will_retry=*/true);
      }
    }
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("the PDF library failed while checking");
  }
  return std::nullopt;
}

// The decode of the check in a parse of its own, so that it can run beside the page checks.
ShareOutcome decode_in_own_parse(const std::string& bytes) {
  return in_own_parse(bytes, [](QPDF& pdf, ShareOutcome& outcome) { outcome.failure = decode_all(pdf); });
}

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
  return SourceBytes{std::move(bytes), files::FileIdentity{facts.st_dev, facts.st_ino}};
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

std::string unsound_text(const std::string& problem) {
  return "the written PDF does not pass the structural check: " + problem;
}

std::optional<std::string> check_written(const std::string& bytes, std::size_t threads) {
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  bool made_objects = false;
  try {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("written PDF", bytes.data(), bytes.size());
    PageTree tree = page_list(pdf);
    pages = std::move(tree.pages);
    made_objects = tree.made_objects;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
  const std::size_t page_count = pages.size();
  // The affinity count, not TBB's: asking TBB starts its scheduler, about a millisecond that a
  // check which needs no shares would pay at every save.
  if (threads == 0) threads = util::usable_cores();
  // Shares find their pages by object id, so every page must be an object of the file: a
  // tree whose walk had to make some (a page held directly in its parent, or listed twice)
  // is checked in one piece.
  if (page_count < 2 * kPagesPerShare || threads < 2 || made_objects) {
    // One parse does it all: the decode, then each page's contents.
    if (auto failure = decode_all(pdf)) return failure;
    try {
      DiscardContents contents;
      for (std::size_t index = 0; index < pages.size(); ++index) {
        try {
          check_page_contents(pdf, pages[index], contents);
        } catch (const std::exception& failure) {
          return fmt::format("page {}: {}", index + 1, failure.what());
        }
      }
      const std::vector<QPDFExc> warnings = pdf.getWarnings();
      if (!warnings.empty()) return std::string(warnings.front().what());
    } catch (const std::exception& failure) {
      return std::string(failure.what());
    }
    return std::nullopt;
  }
  // Many pages: the decode runs in a parse of its own on a thread beside this one, which scans
  // every page's contents and leaves qpdf's parser only the pages the scan cannot show sound,
  // in shares of consecutive pages on the parallel pool when there are many of them.
  std::vector<ShareOutcome> outcomes(1);  // this parse's walk first, as one parse would raise it
  take_warnings(pdf, outcomes[0]);
  ShareOutcome decoded;
  {
    std::optional<std::jthread> decoder;
    try {
      decoder.emplace([&] { decoded = decode_in_own_parse(bytes); });
    } catch (const std::system_error&) {
      decoded = decode_in_own_parse(bytes);  // no thread to spare: one after the other
    }
    std::vector<PageRef> left;
    ShareOutcome& scanned = outcomes.emplace_back();
    try {
      for (std::size_t index = 0; index < page_count; ++index) {
        if (needs_content_parse(pdf, pages[index])) left.push_back({pages[index].getObjGen(), index + 1});
      }
      if (left.size() < 2 * kPagesPerShare) {
        parse_pages(pdf, left, scanned);
        take_warnings(pdf, scanned);
      } else {
        take_warnings(pdf, scanned);
        // A few shares per thread, so that an uneven share does not hold the others up.
        const std::size_t shares = std::min(left.size() / kPagesPerShare, 2 * threads);
        const std::size_t before = outcomes.size();
        outcomes.resize(before + shares);
        tbb::parallel_for(std::size_t{0}, shares, [&](std::size_t share) {
          const std::size_t first = left.size() * share / shares;
          const std::size_t last = left.size() * (share + 1) / shares;
          outcomes[before + share] =
              check_share(bytes, std::vector<PageRef>(left.begin() + static_cast<std::ptrdiff_t>(first),
                                                      left.begin() + static_cast<std::ptrdiff_t>(last)));
        });
      }
    } catch (const std::exception& failure) {
      outcomes[1].failure = std::string(failure.what());
    } catch (...) {
      outcomes[1].failure = std::string("the PDF library failed while checking");
    }
  }
  // What a check in one parse would answer first: a failed decode, the first page that fails,
  // then the first warning (the walk's, the decode's, then the pages' in page order).
  if (decoded.failure) return std::move(decoded.failure);
  for (ShareOutcome& outcome : outcomes) {
    if (outcome.failure) return std::move(outcome.failure);
  }
  if (!outcomes[0].warnings.empty()) return std::move(outcomes[0].warnings.front());
  if (!decoded.warnings.empty()) return std::move(decoded.warnings.front());
  for (ShareOutcome& outcome : outcomes) {
    if (!outcome.warnings.empty()) return std::move(outcome.warnings.front());
  }
  return std::nullopt;
}

namespace {

bool is_tree_node(QPDFObjectHandle& kid) { return kid.hasKey("/Kids"); }

}  // namespace

PageTree page_list(QPDF& pdf, const PageListOptions& options) {
  PageTree tree;
  QPDFObjectHandle root = pdf.getRoot();
  if (!root.isDictionary()) return tree;
  QPDFObjectHandle top = root.getKey("/Pages");
  if (!top.isDictionary()) return tree;
  // One frame per node on the way down: the node, its kids, the next one to look at, the
  // values of the inheritable attributes below it (its own, else those it inherited), and
  // the number of pages found below it so far.
  struct Frame {
    QPDFObjectHandle node;
    QPDFObjectHandle kids;
    int next = 0;
    Inherited inherited;
    std::size_t pages = 0;
    std::vector<QPDFObjectHandle> kept;  // for a repair: the kids that stay
    bool dropped = false;
  };
  std::vector<Frame> path;
  std::set<QPDFObjGen> entered;
  std::set<QPDFObjGen> listed;
  const auto enter = [&](QPDFObjectHandle node, const Inherited& above) {
    if (node.isIndirect() && !entered.insert(node.getObjGen()).second) return false;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) return false;
    Inherited inherited = above;
    for (std::size_t key = 0; key < kInheritable.size(); ++key) {
      if (!node.hasKey(kInheritable[key])) continue;
      QPDFObjectHandle value = node.getKey(kInheritable[key]);
      // Shared by every page below as one object, as qpdf's own push of inherited values does.
      if (options.share_inherited && !value.isIndirect() && !value.isScalar()) {
        value = pdf.makeIndirectObject(value);
        node.replaceKey(kInheritable[key], value);
        tree.made_objects = true;
      }
      inherited[key] = value;
    }
    path.push_back({node, kids, 0, std::move(inherited), 0, {}, false});
    return true;
  };
  enter(top, Inherited{});
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next >= frame.kids.getArrayNItems()) {
      if (options.repair) {
        if (frame.dropped) frame.node.replaceKey("/Kids", QPDFObjectHandle::newArray(frame.kept));
        frame.node.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(frame.pages)));
      }
      const std::size_t below = frame.pages;
      path.pop_back();
      if (!path.empty()) path.back().pages += below;
      continue;
    }
    const int at = frame.next++;
    QPDFObjectHandle kids = frame.kids;
    QPDFObjectHandle kid = kids.getArrayItem(at);
    // A missing object or no dictionary is no page; a node met before (a loop, a shared
    // subtree) is not entered again.
    bool kept = kid.isDictionary();
    if (kept && is_tree_node(kid)) {
      const Inherited above = frame.inherited;
      if (options.repair) frame.kept.push_back(kid);
      // `frame` may move when the node is entered: it is not used below for a node.
      if (!enter(kid, above) && options.repair) {
        path[path.size() - 1].kept.pop_back();
        path[path.size() - 1].dropped = true;
      }
      continue;
    }
    if (kept) {
      if (!kid.isIndirect()) {
        kid = pdf.makeIndirectObject(kid);
        kids.setArrayItem(at, kid);
        tree.made_objects = true;
      } else if (listed.contains(kid.getObjGen())) {
        kid = pdf.makeIndirectObject(kid.shallowCopy());
        kids.setArrayItem(at, kid);
        tree.made_objects = true;
      }
      listed.insert(kid.getObjGen());
      tree.pages.push_back(kid);
      tree.inherited.push_back(frame.inherited);
      ++frame.pages;
      if (options.repair) frame.kept.push_back(kid);
    } else {
      frame.dropped = true;
    }
  }
  return tree;
}

void flatten_page_tree(QPDF& pdf, const PageTree& tree) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle top = root.isDictionary() ? root.getKey("/Pages") : QPDFObjectHandle::newNull();
  if (!top.isDictionary()) {
    QPDFObjectHandle fresh = QPDFObjectHandle::newDictionary();
    fresh.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    top = pdf.makeIndirectObject(fresh);
    if (root.isDictionary()) root.replaceKey("/Pages", top);
  } else if (!top.isIndirect()) {
    top = pdf.makeIndirectObject(top);
    root.replaceKey("/Pages", top);
  }
  QPDFObjectHandle kids = QPDFObjectHandle::newArray();
  for (std::size_t index = 0; index < tree.pages.size(); ++index) {
    QPDFObjectHandle page = tree.pages[index];
    for (std::size_t key = 0; key < kInheritable.size(); ++key) {
      QPDFObjectHandle value = tree.inherited[index][key];
      if (page.hasKey(kInheritable[key]) || !value.isInitialized()) continue;
      page.replaceKey(kInheritable[key], value.isIndirect() ? value : value.shallowCopy());
    }
    page.replaceKey("/Parent", top);
    kids.appendItem(page);
  }
  for (const char* key : kInheritable) top.removeKey(key);
  top.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  top.replaceKey("/Kids", kids);
  top.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(tree.pages.size())));
  pdf.updateAllPagesCache();
}

CoreResult<files::MadeFolders> make_folder(const std::string& folder) {
  if (folder.empty()) return files::MadeFolders{};  // the working folder
  if (!files::check_path(folder)) return std::unexpected(CoreError::from_errno(EINVAL));
  auto made = files::make_folders(folder);
  if (!made) return std::unexpected(CoreError::from_errno(made.error()));
  return std::move(*made);
}

std::expected<WrittenDocument, SaveError> write_unchecked(QPDF& pdf, const files::OutputGuard& guard,
                                                          const std::function<void(QPDFWriter&)>& configure) {
  files::OutputOptions options = document_output_options();
  options.guard = &guard;
  auto output = files::AtomicOutput::create(guard.path(), options);
  if (!output) return std::unexpected(SaveError{output.error(), os_error_text(output.error())});
  std::string bytes;
  try {
    OutputPipeline pipeline(*output);
    QPDFWriter writer(pdf);
    // Streams are written as they are stored, neither decoded nor compressed anew.
    writer.setStreamDataMode(qpdf_s_preserve);
    if (configure) configure(writer);
    writer.setOutputPipeline(&pipeline);
    // The warnings of the load are the source's and were accepted with it; those the write
    // raises mean that something (a stream that could not be decrypted or decoded) was not
    // written as it was, and the file would lose it.
    (void)pdf.getWarnings();
    writer.write();
    pipeline.finish();
    if (pipeline.error() != 0) return std::unexpected(SaveError{pipeline.error(), os_error_text(pipeline.error())});
    if (const std::vector<QPDFExc> warnings = pdf.getWarnings(); !warnings.empty()) {
      return std::unexpected(SaveError{0, joined(warnings)});
    }
    bytes = pipeline.take_written();
  } catch (const std::exception& failure) {
    return std::unexpected(SaveError{0, std::string(failure.what())});
  } catch (...) {
    return std::unexpected(SaveError{0, std::string("the PDF library failed while writing")});
  }
  return WrittenDocument{std::move(*output), std::move(bytes)};
}

std::expected<void, SaveError> save_document(QPDF& pdf, const files::OutputGuard& guard,
                                             const std::function<void(QPDFWriter&)>& configure) {
  auto written = write_unchecked(pdf, guard, configure);
  if (!written) return std::unexpected(std::move(written.error()));
  return place_checked(std::move(*written));
}

std::expected<void, SaveError> place_checked(WrittenDocument written) {
  // The data goes to disk while the file is checked: the flush waits on the device, the check
  // on the processor. The file gets its name only after both.
  files::Errno<void> flushed;
  std::optional<std::string> problem;
  {
    std::optional<std::jthread> flusher;
    try {
      flusher.emplace([&] { flushed = written.output.flush(files::Flush::Data); });
    } catch (const std::system_error&) {
      flushed = written.output.flush(files::Flush::Data);  // no thread to spare: one after the other
    }
    problem = check_written(written.bytes);
  }
  if (problem) return std::unexpected(SaveError{0, unsound_text(*problem)});
  if (!flushed) return std::unexpected(SaveError{flushed.error(), os_error_text(flushed.error())});
  files::CommitOptions commit = kDocumentCommit;
  commit.flush = files::Flush::None;  // flushed above
  if (auto placed = written.output.commit(commit); !placed) {
    return std::unexpected(SaveError{placed.error(), os_error_text(placed.error())});
  }
  return {};
}

std::expected<void, SaveError> save_bytes(const std::string& bytes, const files::OutputGuard& guard) {
  files::OutputOptions options = document_output_options();
  options.guard = &guard;
  auto output = files::AtomicOutput::create(guard.path(), options);
  if (!output) return std::unexpected(SaveError{output.error(), os_error_text(output.error())});
  if (auto written = output->write(bytes.data(), bytes.size()); !written) {
    return std::unexpected(SaveError{written.error(), os_error_text(written.error())});
  }
  if (auto placed = output->commit(kDocumentCommit); !placed) {
    return std::unexpected(SaveError{placed.error(), os_error_text(placed.error())});
  }
  return {};
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace corvane::documents::pdf_io


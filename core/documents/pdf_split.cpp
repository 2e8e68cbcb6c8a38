// Split: one output per page or per range token, all written from one parse of the source.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <exception>
#include <expected>
#include <optional>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/documents/document_output.h"
#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"
#include "core/util/text.h"

namespace corvane::documents {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); ++at) {
    if (std::tolower(static_cast<unsigned char>(a[at])) != std::tolower(static_cast<unsigned char>(b[at]))) return false;
  }
  return true;
}

// An optional "+", then one or more ASCII digits, within 32 bits; leading zeros allowed.
std::optional<std::uint32_t> parse_page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The non-empty trimmed pieces between commas.
std::vector<std::string> range_tokens(std::string_view ranges) {
  std::vector<std::string> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = ranges.find(',', start);
    const std::string_view piece = trim(ranges.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) tokens.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tokens;
}

std::string label_of(std::string token) {
  for (char& c : token) {
    if (c == '-') c = '_';
  }
  return token;
}

// The pages a token selects, as [first, last], or the token's error.
CoreResult<std::pair<std::uint32_t, std::uint32_t>> select(const std::string& token, std::uint32_t page_count) {
  const auto invalid_number = [](std::string_view shown) {
    return CoreError::Document("Invalid page number: '" + std::string(shown) + "'");
  };
  const std::size_t dash = token.find('-');
  if (dash == std::string::npos) {
    const auto page = parse_page_number(token);
    if (!page) return std::unexpected(invalid_number(token));
    if (*page == 0 || *page > page_count) {
      return std::unexpected(
          CoreError::Document(fmt::format("Page number {} out of bounds (document has {} pages)", *page, page_count)));
    }
    return std::pair{*page, *page};
  }
  const std::string_view left = std::string_view(token).substr(0, dash);
  const std::string_view right = std::string_view(token).substr(dash + 1);
  const auto first = parse_page_number(trim(left));
  if (!first) return std::unexpected(invalid_number(left));
  const auto last = parse_page_number(trim(right));
  if (!last) return std::unexpected(invalid_number(right));
  if (*first < 1 || *first > *last || *last > page_count) {
    return std::unexpected(
        CoreError::Document(fmt::format("Invalid page range: '{}' (document has {} pages)", token, page_count)));
  }
  return std::pair{*first, *last};
}

// The source parsed once, its page tree made flat (every page a kid of the root, holding the
// attributes it inherited), and each piece written from it in turn: while a piece is written,
// the root's kids are its pages and every other page that something outside the page tree
// refers to (an outline destination, a link on another page) is swapped out for a null, so
// that the reference reads as null and neither that page nor what only it uses is written.
// After the write the pages are swapped back. What a piece holds is what a fresh parse with
// the other pages deleted would give, at a cost per piece that grows with the pages referred
// to from elsewhere only.
class PieceWriter {
 public:
  PieceWriter(QPDF& pdf, pdf_io::PageTree tree) : pdf_(pdf), pages_(std::move(tree.pages)) {
    pdf_io::flatten_page_tree(pdf_, pdf_io::PageTree{pages_, std::move(tree.inherited)});
    root_ = pdf_.getRoot().getKey("/Pages");
    const std::vector<bool> referenced = referenced_elsewhere();
    for (std::size_t index = 0; index < pages_.size(); ++index) {
      if (!referenced[index]) continue;
      referenced_.push_back(index);
      stand_ins_.push_back(pdf_.makeIndirectObject(QPDFObjectHandle::newNull()).getObjGen());
    }
  }

  // Writes the pages [first, last] (numbers from 1) for the guarded output, not placed yet.
  std::expected<files::AtomicOutput, pdf_io::SaveError> write(std::uint32_t first, std::uint32_t last,
                                                             const files::OutputGuard& guard) {
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (std::uint64_t number = first; number <= last; ++number) kids.appendItem(pages_[number - 1]);
    root_.replaceKey("/Kids", kids);
    root_.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(last - first + 1)));
    swap_others(first, last);
    auto written = pdf_io::write_document(pdf_, guard);
    swap_others(first, last);
    return written;
  }

 private:
  void swap_others(std::uint32_t first, std::uint32_t last) {
    for (std::size_t at = 0; at < referenced_.size(); ++at) {
      const std::uint64_t number = referenced_[at] + 1;
      if (number < first || number > last) pdf_.swapObjects(pages_[referenced_[at]].getObjGen(), stand_ins_[at]);
    }
  }

  // For each page: whether anything but the page tree refers to it (the catalog's outline,
  // names and actions, or another page's annotations). One walk over what the trailer and the
  // pages reach, never into the page tree's root or through a page's "Parent".
  std::vector<bool> referenced_elsewhere() {
    std::map<QPDFObjGen, std::size_t> page_index;
    for (std::size_t index = 0; index < pages_.size(); ++index) page_index.emplace(pages_[index].getObjGen(), index);
    std::vector<bool> referenced(pages_.size(), false);
    std::set<QPDFObjGen> seen{root_.getObjGen()};
    std::vector<QPDFObjectHandle> pending{pdf_.getTrailer()};
    for (QPDFObjectHandle& page : pages_) {
      seen.insert(page.getObjGen());
      for (const std::string& key : page.getKeys()) {
        if (key != "/Parent") pending.push_back(page.getKey(key));
      }
    }
    while (!pending.empty()) {
      QPDFObjectHandle object = pending.back();
      pending.pop_back();
      if (object.isIndirect()) {
        if (auto page = page_index.find(object.getObjGen()); page != page_index.end()) {
          referenced[page->second] = true;
          continue;
        }
        if (!seen.insert(object.getObjGen()).second) continue;
      }
      if (object.isStream()) object = object.getDict();
      if (object.isArray()) {
        for (int index = 0; index < object.getArrayNItems(); ++index) pending.push_back(object.getArrayItem(index));
      } else if (object.isDictionary()) {
        for (const std::string& key : object.getKeys()) pending.push_back(object.getKey(key));
      }
    }
    return referenced;
  }

  QPDF& pdf_;
  std::vector<QPDFObjectHandle> pages_;
  std::vector<std::size_t> referenced_;  // the pages referred to from elsewhere, by index
  std::vector<QPDFObjGen> stand_ins_;    // one null object for each of them
  QPDFObjectHandle root_;
};

// Pieces written before they are flushed and named together; each holds a descriptor open.
constexpr std::size_t kBatchPieces = 128;

struct Piece {
  std::string path;
  std::string token;  // empty in per-page mode
  std::uint32_t page = 0;  // per-page mode
};

}  // namespace

CoreResult<DocumentOperationResult> split_pdf_job(const PdfSplitOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  auto source = pdf_io::read_source(options.source_pdf);
  if (!source) {
    if (source.error().kind == pdf_io::SourceError::Kind::NotRegular) {
      return std::unexpected(CoreError::NotFound("Source PDF not found: " + options.source_pdf));
    }
    return std::unexpected(CoreError::Document("Failed to load source PDF: " + source.error().cause));
  }
  auto document = pdf_io::parse(source->bytes, options.source_pdf);
  if (!document) return std::unexpected(CoreError::Document("Failed to load source PDF: " + document.error()));
  pdf_io::PageTree tree;
  try {
    tree = pdf_io::page_list(*document->pdf, {.repair = true, .share_inherited = true});
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document("Failed to load source PDF: " + std::string(failure.what())));
  }
  const std::size_t page_total = tree.pages.size();
  if (page_total == 0) return std::unexpected(CoreError::Document("PDF contains no pages"));
  const auto page_count = static_cast<std::uint32_t>(std::min<std::size_t>(page_total, std::numeric_limits<std::uint32_t>::max()));

  // The prefix starts a file name inside output_dir: a "/" in it would place the pieces in
  // another folder, outside the one the caller chose.
  if (options.output_prefix && options.output_prefix->find('/') != std::string::npos) {
    return std::unexpected(CoreError::Validation("Invalid output prefix '" + *options.output_prefix +
                                                 "': a file name prefix cannot hold '/'"));
  }

  auto folder = pdf_io::make_folder(options.output_dir);
  if (!folder) return std::unexpected(std::move(folder.error()));

  std::string prefix;
  if (options.output_prefix) {
    prefix = *options.output_prefix;
  } else {
    const std::filesystem::path stem = std::filesystem::path(options.source_pdf).stem();
    prefix = !stem.empty() && util::is_valid_utf8(stem.native()) ? stem.native() : "split";
  }

  // Every output's name first: none may be the source itself (a prefix "doc" with the token
  // "1" names doc_1.pdf), and nothing is written when one is.
  std::vector<Piece> pieces;
  const std::string_view ranges = trim(options.page_ranges);
  const bool per_page = equals_ignoring_case(ranges, "all") || equals_ignoring_case(ranges, "each");
  if (per_page) {
    pieces.reserve(page_count);
    for (std::uint64_t page = 1; page <= page_count; ++page) {
      pieces.push_back({util::join(options.output_dir, fmt::format("{}_page_{:03}.pdf", prefix, page)), {},
                        static_cast<std::uint32_t>(page)});
    }
  } else {
    const std::vector<std::string> tokens = range_tokens(ranges);
    if (tokens.empty()) return std::unexpected(CoreError::Document("Page range is empty"));
    for (std::size_t k = 1; k <= tokens.size(); ++k) {
      const std::string& token = tokens[k - 1];
      const std::string name = tokens.size() == 1 ? fmt::format("{}_{}.pdf", prefix, label_of(token))
                                                  : fmt::format("{}_part_{:02}_{}.pdf", prefix, k, label_of(token));
      pieces.push_back({util::join(options.output_dir, name), token, 0});
    }
  }
  const auto same_file = [](const std::string& path) {
    return CoreError::Validation("Split output '" + path + "' is the source PDF (refusing to overwrite the source)");
  };
  const std::vector<std::string> sources{options.source_pdf};
  std::vector<files::Errno<files::OutputGuard>> guards;
  guards.reserve(pieces.size());
  for (const Piece& piece : pieces) {
    auto guard = files::OutputGuard::make(piece.path, sources);
    if (guard) guard->add_source(source->identity);
    if (guard) {
      if (auto checked = guard->check(); !checked) guard = std::unexpected(checked.error());
    }
    if (!guard && guard.error() == kOutputIsSource) return std::unexpected(same_file(piece.path));
    guards.push_back(std::move(guard));  // any other refusal is answered when its piece's turn comes
  }

  std::optional<PieceWriter> writer;
  try {
    writer.emplace(*document->pdf, std::move(tree));
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document("Failed to load source PDF: " + std::string(failure.what())));
  }
  DocumentOperationResult result;
  // Pieces are written a batch at a time and placed together: one flush of the file system
  // makes every piece of the batch durable, then each gets its name, in order, and the folder
  // is flushed once. No piece appears under its name before its data is on disk, and no job
  // pays one flush per page. A failure places the pieces before it, as a piece-by-piece
  // writer would have, and none after it.
  struct Written {
    files::AtomicOutput output;
    std::size_t piece;
  };
  std::vector<Written> batch;
  const auto piece_failure = [&](std::size_t index, const std::string& cause) {
    return CoreError::Document(per_page ? fmt::format("Failed to save split page {}: {}", pieces[index].page, cause)
                                        : fmt::format("Failed to save split file '{}': {}", pieces[index].path, cause));
  };
  const auto place_batch = [&]() -> CoreResult<void> {
    if (batch.empty()) return {};
    std::vector<Written> placing = std::move(batch);
    batch.clear();
    if (::syncfs(placing.front().output.fd()) != 0) return std::unexpected(piece_failure(placing.front().piece, os_error_text(errno)));
    files::CommitOptions commit = kDocumentCommit;
    commit.flush = files::Flush::None;  // flushed above
    for (Written& written : placing) {
      if (auto placed = written.output.commit(commit); !placed) {
        if (placed.error() == kOutputIsSource) return std::unexpected(same_file(pieces[written.piece].path));
        return std::unexpected(piece_failure(written.piece, os_error_text(placed.error())));
      }
      folder->keep();
      result.output_files.push_back(pieces[written.piece].path);
    }
    // The names are in the folder; flushing it keeps them across a power cut.
    const std::string folder_path = options.output_dir.empty() ? std::string(".") : options.output_dir;
    if (const int folder_fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder_fd >= 0) {
      (void)::fsync(folder_fd);
      ::close(folder_fd);
    }
    return {};
  };
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const Piece& piece = pieces[index];
    std::uint32_t first = piece.page;
    std::uint32_t last = piece.page;
    if (!per_page) {
      auto selected = select(piece.token, page_count);
      if (!selected) {
        if (auto placed = place_batch(); !placed) return std::unexpected(std::move(placed.error()));
        return std::unexpected(std::move(selected.error()));
      }
      std::tie(first, last) = *selected;
    }
    // A failure here answers after the pieces before it are placed.
    std::optional<CoreError> failed;
    if (!guards[index]) {
      failed = piece_failure(index, os_error_text(guards[index].error()));
    } else {
      auto written = [&]() -> std::expected<files::AtomicOutput, pdf_io::SaveError> {
        try {
          return writer->write(first, last, *guards[index]);
        } catch (const std::exception& failure) {
          return std::unexpected(pdf_io::SaveError{0, failure.what()});
        }
      }();
      if (written) {
        batch.push_back(Written{std::move(*written), index});
      } else if (written.error().code == kOutputIsSource) {
        failed = same_file(piece.path);
      } else {
        failed = piece_failure(index, written.error().cause);
      }
    }
    if (failed || batch.size() == kBatchPieces) {
      if (auto placed = place_batch(); !placed) return std::unexpected(std::move(placed.error()));
    }
    if (failed) return std::unexpected(std::move(*failed));
  }
  if (auto placed = place_batch(); !placed) return std::unexpected(std::move(placed.error()));
  result.message = fmt::format("Successfully split into {} file(s)", result.output_files.size());
  result.duration_ms = pdf_io::elapsed_ms(started);
  return result;
}

}  // namespace corvane::documents

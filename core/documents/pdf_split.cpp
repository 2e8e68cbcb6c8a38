// Split: one output per page or per range token, all written from one parse of the source.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/documents/document_output.h"
#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"
#include "core/util/cores.h"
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

  // Writes the pages [first, last] (numbers from 1) for the guarded output, neither checked
  // nor placed yet.
  std::expected<pdf_io::WrittenDocument, pdf_io::SaveError> write(std::uint32_t first, std::uint32_t last,
                                                                  const files::OutputGuard& guard) {
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (std::uint64_t number = first; number <= last; ++number) kids.appendItem(pages_[number - 1]);
    root_.replaceKey("/Kids", kids);
    root_.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(last - first + 1)));
    swap_others(first, last);
    auto written = pdf_io::write_unchecked(pdf_, guard);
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

struct Piece {
  std::string path;
  std::string token;  // empty in per-page mode
  std::uint32_t page = 0;  // per-page mode
};

// Pieces written but not yet named; each holds two descriptors open (its file and its folder).
constexpr std::size_t kPiecesInFlight = 128;
// A run of checked pieces shorter than this waits for more before it is flushed, unless no
// more are coming or there is no room for more.
constexpr std::size_t kSmallestBatch = 32;
// The bytes of written pieces held for their checks: past this the writer checks (or waits for
// the checks of) those before it instead of writing more, so large range pieces do not pile up
// in memory.
constexpr std::size_t kHeldBytes = std::size_t{256} << 20;

// What becomes of the pieces once written. Each is checked with qpdf's structural check on a
// worker thread (or on the writing thread while it waits for room), and a placing thread names
// them in piece order a batch at a time: one flush of the file system makes every piece of the
// batch durable, then each gets its name, and the folder is flushed once. No piece appears
// under its name before its data is on disk and it has passed its check, and no job pays one
// flush per page. The first failure in piece order (a piece that could not be written, one
// that failed its check or its placing) ends the run: every piece before it is placed, none
// after it.
//
// Thread contract: admit, add, fail and finish are called by the one writing thread.
class SplitPipeline {
 public:
  // `word` turns a piece's failure (the guard's code or the system's errno, 0 for qpdf; the
  // cause as text) into the job's error; `path_of` is the piece's output path.
  SplitPipeline(std::string folder, std::function<CoreError(std::size_t, int, const std::string&)> word,
                std::function<const std::string&(std::size_t)> path_of)
      : folder_(std::move(folder)), word_(std::move(word)), path_of_(std::move(path_of)) {}
  SplitPipeline(const SplitPipeline&) = delete;
  SplitPipeline& operator=(const SplitPipeline&) = delete;

  ~SplitPipeline() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;  // a run left without finish() places nothing more
      stopping_ = true;
    }
    changed_.notify_all();
    join();
  }

  // Starts the placing thread and up to one checking thread per core this process may run on
  // besides the writer's own. An error when the placing thread cannot be started.
  CoreResult<void> start() {
    try {
      placer_ = std::thread([this] { place_all(); });
    } catch (const std::system_error& failure) {
      return std::unexpected(CoreError::Io(failure.code().message()));
    }
    const std::size_t wanted = std::min<std::size_t>(util::usable_cores(), 8) - 1;
    try {
      while (workers_.size() < wanted) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer checkers: the writing thread checks what they leave.
    }
    queue_depth_ = 2 * (workers_.size() + 1);
    return {};
  }

  // Waits until the piece may be written, checking queued pieces meanwhile. False when the
  // run has already failed at an earlier piece.
  bool admit(std::size_t piece) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (failed_at_ && *failed_at_ < piece) return false;
      if (flight_.size() < kPiecesInFlight && queue_.size() < queue_depth_ && held_bytes_ < kHeldBytes) return true;
      if (!queue_.empty()) {
        check_one(lock);
      } else {
        changed_.wait(lock);
      }
    }
  }

  // The piece, written: queued for its check, then for its placing.
  void add(std::size_t piece, pdf_io::WrittenDocument written) {
    {
      std::lock_guard lock(mutex_);
      held_bytes_ += written.bytes.size();
      flight_.push_back(Flight{piece, std::move(written.output), std::move(written.bytes), State::Queued});
      queue_.push_back(piece);
    }
    changed_.notify_all();
  }

  // The piece could not be written: the run ends there.
  void fail(std::size_t piece, CoreError error) {
    {
      std::lock_guard lock(mutex_);
      record(piece, std::move(error));
    }
    changed_.notify_all();
  }

  // No more pieces: checks what is still queued, waits for the placing, and answers the paths
  // placed, in order, with the run's first failure if there was one.
  std::pair<std::vector<std::string>, std::optional<CoreError>> finish() {
    {
      std::unique_lock lock(mutex_);
      writing_done_ = true;
      changed_.notify_all();
      while (!queue_.empty()) check_one(lock);
    }
    if (placer_.joinable()) placer_.join();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    join();
    return {std::move(placed_), std::move(failure_)};
  }

 private:
  enum class State { Queued, Checking, Sound, Unsound };
  struct Flight {
    std::size_t piece;
    std::optional<files::AtomicOutput> output;
    std::string bytes;  // what was written, until it is checked
    State state;
  };

  void join() {
    if (placer_.joinable()) placer_.join();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  // Under the lock: the first failure in piece order is the one that stands.
  void record(std::size_t piece, CoreError error) {
    if (failed_at_ && *failed_at_ <= piece) return;
    failed_at_ = piece;
    failure_ = std::move(error);
  }

  // Under the lock, with a piece queued: checks the first queued piece, without the lock
  // while the check runs. The entry stays where it is meanwhile: only checked pieces leave.
  void check_one(std::unique_lock<std::mutex>& lock) {
    const std::size_t piece = queue_.front();
    queue_.pop_front();
    Flight& entry = flight_[piece - flight_.front().piece];
    if (failed_at_ && *failed_at_ < piece) {
      entry.state = State::Unsound;  // never placed: not worth a check
      held_bytes_ -= entry.bytes.size();
      std::string().swap(entry.bytes);
      return;
    }
    entry.state = State::Checking;
    lock.unlock();
    std::optional<std::string> problem;
    try {
      problem = pdf_io::check_written(entry.bytes);
    } catch (const std::exception& failure) {
      problem = std::string(failure.what());
    }
    lock.lock();
    held_bytes_ -= entry.bytes.size();
    std::string().swap(entry.bytes);
    entry.state = problem ? State::Unsound : State::Sound;
    if (problem) record(piece, word_(piece, 0, pdf_io::unsound_text(*problem)));
    changed_.notify_all();
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty() || abandoned_) return;
      check_one(lock);
    }
  }

  // The placing thread: the run of checked pieces at the front, a batch at a time, in order.
  void place_all() {
    std::unique_lock lock(mutex_);
    std::size_t unplaced = 0;  // the first piece not placed
    try {
      for (;;) {
        std::size_t ready = 0;
        while (ready < flight_.size() && flight_[ready].state == State::Sound) ++ready;
        if (abandoned_) return;
        if (ready == 0) {
          const bool failed_here = failed_at_ && (flight_.empty() || flight_.front().piece == *failed_at_);
          if (failed_here || (writing_done_ && flight_.empty())) return;
        }
        const bool take = ready > 0 && (ready >= kSmallestBatch || writing_done_ || failed_at_ ||
                                        flight_.size() >= kPiecesInFlight);
        if (!take) {
          changed_.wait(lock);
          continue;
        }
        std::vector<Flight> batch;
        batch.reserve(ready);
        for (std::size_t count = 0; count < ready; ++count) {
          batch.push_back(std::move(flight_.front()));
          flight_.pop_front();
        }
        changed_.notify_all();  // room for more pieces
        unplaced = batch.front().piece;
        lock.unlock();
        std::optional<std::pair<std::size_t, CoreError>> failed;
        std::vector<std::string> placed;
        if (::syncfs(batch.front().output->fd()) != 0) {
          const int error = errno;
          failed.emplace(batch.front().piece, word_(batch.front().piece, error, os_error_text(error)));
        } else {
          files::CommitOptions commit = kDocumentCommit;
          commit.flush = files::Flush::None;  // flushed above
          for (Flight& entry : batch) {
            if (auto done = entry.output->commit(commit); !done) {
              failed.emplace(entry.piece, word_(entry.piece, done.error(), os_error_text(done.error())));
              break;
            }
            placed.push_back(path_of_(entry.piece));
            ++unplaced;
          }
          // The names are in the folder; flushing it keeps them across a power cut.
          if (!placed.empty()) {
            const int folder_fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd >= 0) {
              (void)::fsync(folder_fd);
              ::close(folder_fd);
            }
          }
        }
        batch.clear();  // what was not placed leaves nothing
        lock.lock();
        for (std::string& path : placed) placed_.push_back(std::move(path));
        if (failed) {
          record(failed->first, std::move(failed->second));
          changed_.notify_all();
          return;
        }
      }
    } catch (const std::exception& failure) {
      if (!lock.owns_lock()) lock.lock();
      record(unplaced, word_(unplaced, 0, failure.what()));
      changed_.notify_all();
    }
  }

  const std::string folder_;
  const std::function<CoreError(std::size_t, int, const std::string&)> word_;
  const std::function<const std::string&(std::size_t)> path_of_;

  std::mutex mutex_;
  std::condition_variable changed_;  // any change below
  std::deque<Flight> flight_;        // written, not yet placed; consecutive pieces in order
  std::deque<std::size_t> queue_;    // pieces waiting for their check, in order
  std::size_t queue_depth_ = 2;      // unchecked pieces the writer leaves to the checkers
  std::size_t held_bytes_ = 0;       // bytes of the pieces not checked yet
  std::optional<std::size_t> failed_at_;
  std::optional<CoreError> failure_;
  std::vector<std::string> placed_;
  bool writing_done_ = false;
  bool stopping_ = false;
  bool abandoned_ = false;
  std::thread placer_;
  std::vector<std::thread> workers_;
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
  const auto piece_failure = [&](std::size_t index, const std::string& cause) {
    return CoreError::Document(per_page ? fmt::format("Failed to save split page {}: {}", pieces[index].page, cause)
                                        : fmt::format("Failed to save split file '{}': {}", pieces[index].path, cause));
  };
  const auto word = [&](std::size_t index, int code, const std::string& cause) {
    return code == kOutputIsSource ? same_file(pieces[index].path) : piece_failure(index, cause);
  };
  SplitPipeline pipeline(options.output_dir.empty() ? std::string(".") : options.output_dir, word,
                         [&](std::size_t index) -> const std::string& { return pieces[index].path; });
  if (auto started_up = pipeline.start(); !started_up) return std::unexpected(std::move(started_up.error()));
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (!pipeline.admit(index)) break;
    const Piece& piece = pieces[index];
    std::uint32_t first = piece.page;
    std::uint32_t last = piece.page;
    if (!per_page) {
      // A token is read only when its turn comes: the pieces before a bad one are placed.
      auto selected = select(piece.token, page_count);
      if (!selected) {
        pipeline.fail(index, std::move(selected.error()));
        break;
      }
      std::tie(first, last) = *selected;
    }
    if (!guards[index]) {
      pipeline.fail(index, piece_failure(index, os_error_text(guards[index].error())));
      break;
    }
    auto written = [&]() -> std::expected<pdf_io::WrittenDocument, pdf_io::SaveError> {
      try {
        return writer->write(first, last, *guards[index]);
      } catch (const std::exception& failure) {
        return std::unexpected(pdf_io::SaveError{0, failure.what()});
      }
    }();
    if (!written) {
      pipeline.fail(index, word(index, written.error().code, written.error().cause));
      break;
    }
    pipeline.add(index, std::move(*written));
  }
  auto [placed, failure] = pipeline.finish();
  if (!placed.empty()) folder->keep();
  if (failure) return std::unexpected(std::move(*failure));
  DocumentOperationResult result;
  result.output_files = std::move(placed);
  result.message = fmt::format("Successfully split into {} file(s)", result.output_files.size());
  result.duration_ms = pdf_io::elapsed_ms(started);
  return result;
}

}  // namespace corvane::documents

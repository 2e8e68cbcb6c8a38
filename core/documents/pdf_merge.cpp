// Merge: the pages of every source, in order, under one new page tree; the first source's
// catalog (without its outline) becomes the catalog, and the form fields of the other
// sources join its form. A single source is copied as it is.

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/documents/pdf.h"
#include "core/documents/pdf_io.h"
#include "core/util/cores.h"

namespace corvane::documents {

namespace {

constexpr std::string_view kSameFile = "Output path must differ from every source PDF (refusing to overwrite a source)";

struct Source {
  pdf_io::SourceBytes bytes;
  pdf_io::Document document;
  pdf_io::PageTree pages;
};

bool has_type(QPDFObjectHandle object, const char* type) {
  if (!object.isDictionary() || !object.hasKey("/Type")) return false;
  return object.getKey("/Type").isNameAndEquals(type);
}

// The page-tree nodes ("Pages" dictionaries) below the catalog, lowest object number first.
std::vector<QPDFObjectHandle> page_tree_nodes(QPDF& pdf) {
  std::vector<QPDFObjectHandle> nodes;
  QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
  if (!root.isDictionary()) return nodes;
  std::vector<QPDFObjectHandle> pending{root.getKey("/Pages")};
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    QPDFObjectHandle node = pending.back();
    pending.pop_back();
    if (!has_type(node, "/Pages")) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;  // a loop in the tree
    nodes.push_back(node);
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    for (int index = 0; index < kids.getArrayNItems(); ++index) pending.push_back(kids.getArrayItem(index));
  }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  return nodes;
}

// A page-tree key kept for the merged root: its value wrapped in an object of its source, so
// that copying the wrapper brings the value across with every reference in it, and then the
// value copied into the merged document.
struct RootKey {
  std::string key;
  QPDFObjectHandle wrapper;
  QPDFObjectHandle value;
};

// Adds the keys the page-tree nodes of one source hold (their inheritable attributes among
// them) that no earlier source gave, each with the value of the first node in object order
// that has it. Called for the sources in merge order, before their trees are made flat.
void add_root_keys(QPDF& pdf, std::vector<QPDFObjectHandle>& nodes, std::set<std::string>& taken,
                   std::vector<RootKey>& keys) {
  for (QPDFObjectHandle& node : nodes) {
    for (const std::string& key : node.getKeys()) {
      if (!taken.insert(key).second) continue;
      keys.push_back({key, pdf.makeIndirectObject(QPDFObjectHandle::newArray({node.getKey(key)}))});
    }
  }
}

// A merged page whose own source gave it no value for an inheritable attribute the merged
// root holds would take another source's value from there: it gets the value that attribute
// has when nothing is inherited.
void hold_own_attributes(QPDFObjectHandle page, const std::set<std::string>& root_has) {
  if (root_has.contains("/Rotate") && !page.hasKey("/Rotate")) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
  if (root_has.contains("/Resources") && !page.hasKey("/Resources")) {
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  }
  if (root_has.contains("/CropBox") && !page.hasKey("/CropBox") && page.hasKey("/MediaBox")) {
    page.replaceKey("/CropBox", page.getKey("/MediaBox").shallowCopy());
  }
}

// A source still read once every page is copied: the catalog's, and each other one with a
// form. The others are let go as soon as their pages are copied.
struct KeptSource {
  std::size_t first_page;  // where its pages begin among the merged pages
  Source source;
};

// The catalog's form lists the fields of its own source only; the widgets of every other
// source came across with their pages but would be dead marks without a field in the form.
// Each such page gets its annotations copied again with their fields, and the fields join
// the merged form, a field whose full name is taken already getting a new one, so that two
// sources' "name" fields stay two fields with their own values. `merged_pages` are the
// output's pages, in the order the sources gave them.
// `forms` are the sources other than the catalog's that have one, in merge order.
void keep_form_fields(QPDF& out, std::vector<KeptSource>& forms, const std::vector<QPDFObjectHandle>& merged_pages) {
  std::optional<QPDFAcroFormDocumentHelper> merged_form;
  for (KeptSource& kept : forms) {
    Source& source = kept.source;
    QPDFAcroFormDocumentHelper source_form(*source.document.pdf);
    if (!merged_form) merged_form.emplace(out);
    for (std::size_t page = 0; page < source.pages.pages.size(); ++page) {
      merged_form->fixCopiedAnnotations(merged_pages[kept.first_page + page], source.pages.pages[page], source_form);
    }
  }
}

using Loaded = std::expected<Source, CoreError>;

// Reads, parses and walks one source.
Loaded load_merge_source(const std::string& path) {
  const auto load_failure = [&](const std::string& cause) {
    return CoreError::Document("Failed to load PDF '" + path + "': " + cause);
  };
  auto bytes = pdf_io::read_source(path);
  if (!bytes) {
    if (bytes.error().kind == pdf_io::SourceError::Kind::NotRegular) {
      return std::unexpected(CoreError::NotFound("PDF not found: " + path));
    }
    return std::unexpected(load_failure(bytes.error().cause));
  }
  auto document = pdf_io::parse(bytes->bytes, path);
  if (!document) return std::unexpected(load_failure(document.error()));
  pdf_io::PageTree pages;
  try {
    pages = pdf_io::page_list(*document->pdf, {.repair = true, .share_inherited = true});
  } catch (const std::exception& failure) {
    return std::unexpected(load_failure(failure.what()));
  }
  return Source{std::move(*bytes), std::move(*document), std::move(pages)};
}

// The sources loaded on threads (one per core this process may run on, at most four), handed
// over in merge order as each is ready, so that the pages of one source are copied while later
// ones still load. A thread that waits for a source loads the next one nobody has taken; a
// source is only read, so loading one after a failed one changes nothing on disk.
class SourceLoader {
 public:
  explicit SourceLoader(const std::vector<std::string>& paths) : paths_(paths), slots_(paths.size()) {
    const std::size_t cores = util::usable_cores();
    const std::size_t threads = std::max<std::size_t>(1, std::min({cores, std::size_t{4}, paths.size() / 16}));
    try {
      for (std::size_t count = 1; count < threads; ++count) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
      // No thread to spare: the caller's thread loads the rest.
    }
  }
  SourceLoader(const SourceLoader&) = delete;
  SourceLoader& operator=(const SourceLoader&) = delete;
  ~SourceLoader() {
    {
      std::lock_guard lock(mutex_);
      next_ = paths_.size();  // nothing more is taken
    }
    for (std::thread& helper : helpers_) helper.join();
  }

  // The source at `index`, once loaded; each index is taken once.
  Loaded take(std::size_t index) {
    std::unique_lock lock(mutex_);
    while (!slots_[index]) {
      if (next_ < paths_.size()) {
        load_next(lock);
      } else {
        loaded_.wait(lock);
      }
    }
    Loaded source = std::move(*slots_[index]);
    slots_[index].reset();
    return source;
  }

 private:
  // Under the lock, with a source not yet taken: loads it without the lock.
  void load_next(std::unique_lock<std::mutex>& lock) {
    const std::size_t index = next_++;
    lock.unlock();
    std::optional<Loaded> source;
    try {
      source.emplace(load_merge_source(paths_[index]));
    } catch (const std::exception& failure) {  // out of memory: no exception leaves a thread
      source.emplace(std::unexpected(CoreError::Document("Failed to load PDF '" + paths_[index] + "': " + failure.what())));
    }
    lock.lock();
    slots_[index] = std::move(source);
    loaded_.notify_all();
  }

  void help() {
    std::unique_lock lock(mutex_);
    while (next_ < paths_.size()) load_next(lock);
  }

  const std::vector<std::string>& paths_;
  std::mutex mutex_;
  std::condition_variable loaded_;
  std::vector<std::optional<Loaded>> slots_;
  std::size_t next_ = 0;  // the first source no thread has taken
  std::vector<std::thread> helpers_;
};

// The guard's refusal in merge's words; `save_failure` words an output that is no file.
CoreError refused(int code, const std::function<CoreError(const std::string&)>& save_failure) {
  if (code == kOutputIsSource) return CoreError::Validation(std::string(kSameFile));
  if (code == kOutputNotRegularFile) return save_failure(os_error_text(code));
  return CoreError::from_errno(code);
}

CoreResult<DocumentOperationResult> copy_single(const std::string& source_path, const std::string& output,
                                                std::chrono::steady_clock::time_point started) {
  const auto io_failure = [](const std::string& cause) { return CoreError::Io(cause); };
  auto guard = files::OutputGuard::make(output, {source_path});
  if (!guard) return std::unexpected(refused(guard.error(), io_failure));
  auto folder = guard->make_parent_folders();
  if (!folder) return std::unexpected(refused(folder.error(), io_failure));
  auto source = pdf_io::read_source(source_path);
  if (!source) return std::unexpected(CoreError::Io(source.error().cause));
  guard->add_source(source->identity);
  if (auto saved = pdf_io::save_bytes(*source->bytes, *guard); !saved) {
    return std::unexpected(refused(saved.error().code, io_failure));
  }
  folder->keep();
  return DocumentOperationResult{true, "Single PDF copied to destination", {output}, pdf_io::elapsed_ms(started)};
}

}  // namespace

CoreResult<DocumentOperationResult> merge_pdfs_job(const PdfMergeOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  if (options.source_pdfs.empty()) return std::unexpected(CoreError::Document("No source PDFs provided for merge"));
  if (options.source_pdfs.size() == 1) return copy_single(options.source_pdfs.front(), options.output_pdf, started);

  // Each source, in merge order, as soon as it is loaded: what its catalog and page tree give
  // the merged file is noted, its tree is made flat (qpdf's page functions, which the copy
  // calls on the source, recurse through the tree and would overflow the stack on a deep
  // one), and its pages are copied. Pages come first: references to them from what is copied
  // later (the catalog's destinations, form fields) then lead to the copies. qpdf decrypts
  // what it copies from an encrypted source, so no enciphered string or stream reaches the
  // output. Nothing of this touches the disk, so the answers below keep their order: the first
  // unusable source, the output's guard, the missing page tree or catalog, then a failed copy.
  // Each source's streams are copied into memory with its pages (qpdf's immediate copy), so
  // that a source nothing reads later is let go at once and the next ones reuse its memory.
  std::vector<files::FileIdentity> identities;
  identities.reserve(options.source_pdfs.size());
  std::optional<KeptSource> catalog_source;
  std::vector<KeptSource> forms;
  auto out = QPDF::create();
  out->setSuppressWarnings(true);
  out->emptyPDF();
  bool any_page_tree = false;
  std::set<std::string> taken{"/Type", "/Kids", "/Count", "/Parent"};
  std::vector<RootKey> keys;
  std::optional<std::string> copy_failure;
  {
    SourceLoader loader(options.source_pdfs);
    QPDFPageDocumentHelper pages(*out);
    std::size_t merged_pages = 0;
    for (std::size_t index = 0; index < options.source_pdfs.size(); ++index) {
      Loaded loaded = loader.take(index);
      // The first source in merge order that cannot be used decides the answer.
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      identities.push_back(loaded->bytes.identity);
      KeptSource kept{merged_pages, std::move(*loaded)};
      Source& source = kept.source;
      QPDF& pdf = *source.document.pdf;
      bool is_catalog = false;
      bool has_form = false;
      try {
        std::vector<QPDFObjectHandle> nodes = page_tree_nodes(pdf);
        if (!nodes.empty()) any_page_tree = true;
        is_catalog = !catalog_source && has_type(pdf.getTrailer().getKey("/Root"), "/Catalog");
        if (!copy_failure) {
          const std::size_t first_key = keys.size();
          add_root_keys(pdf, nodes, taken, keys);
          pdf_io::flatten_page_tree(pdf, source.pages);
          pdf.setImmediateCopyFrom(true);
          for (const QPDFObjectHandle& page : source.pages.pages) pages.addPage(QPDFPageObjectHelper(page), false);
          for (std::size_t key = first_key; key < keys.size(); ++key) {
            keys[key].value = out->copyForeignObject(keys[key].wrapper).getArrayItem(0);
          }
          has_form = !is_catalog && QPDFAcroFormDocumentHelper(pdf).hasAcroForm();
        }
      } catch (const std::exception& failure) {
        if (!copy_failure) copy_failure = failure.what();
      }
      merged_pages += source.pages.pages.size();
      if (is_catalog) {
        catalog_source.emplace(std::move(kept));
      } else if (has_form) {
        forms.push_back(std::move(kept));
      }
    }
  }
  const auto save_failure = [&](const std::string& cause) {
    return CoreError::Document(fmt::format("Failed to save merged PDF '{}': {}", options.output_pdf, cause));
  };
  auto guard = files::OutputGuard::make(options.output_pdf, options.source_pdfs);
  if (!guard) return std::unexpected(refused(guard.error(), save_failure));
  for (const files::FileIdentity& identity : identities) guard->add_source(identity);
  if (auto checked = guard->check(); !checked) return std::unexpected(refused(checked.error(), save_failure));
  if (!any_page_tree) return std::unexpected(CoreError::Document("Pages root dictionary not found in source documents"));
  if (!catalog_source) return std::unexpected(CoreError::Document("Catalog root dictionary not found in source documents"));
  if (copy_failure) return std::unexpected(save_failure(*copy_failure));

  try {
    QPDF& first = *catalog_source->source.document.pdf;
    QPDFObjectHandle catalog = first.getTrailer().getKey("/Root").unsafeShallowCopy();
    catalog.removeKey("/Pages");
    catalog.removeKey("/Outlines");
    QPDFObjectHandle merged_catalog = out->copyForeignObject(first.makeIndirectObject(catalog));
    QPDFObjectHandle root = out->getRoot().getKey("/Pages");
    merged_catalog.replaceKey("/Pages", root);
    out->getTrailer().replaceKey("/Root", merged_catalog);

    std::set<std::string> root_has;
    for (const RootKey& key : keys) {
      root.replaceKey(key.key, key.value);
      root_has.insert(key.key);
    }
    const std::vector<QPDFObjectHandle> merged_pages = out->getAllPages();
    for (const QPDFObjectHandle& page : merged_pages) hold_own_attributes(page, root_has);
    keep_form_fields(*out, forms, merged_pages);
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::Document(
        fmt::format("Failed to save merged PDF '{}': {}", options.output_pdf, failure.what())));
  }

  auto folder = guard->make_parent_folders();
  if (!folder) return std::unexpected(refused(folder.error(), save_failure));
  auto written = pdf_io::write_unchecked(*out, *guard, [](QPDFWriter& writer) { writer.forcePDFVersion("1.5"); });
  // Once the file is written the merged document and the sources kept are needed no more:
  // their memory goes back before the check parses the file again, and the check reuses it
  // instead of faulting in fresh pages.
  out.reset();
  catalog_source.reset();
  forms.clear();
  std::expected<void, pdf_io::SaveError> saved =
      written ? pdf_io::place_checked(std::move(*written)) : std::unexpected(std::move(written.error()));
  if (!saved) {
    if (saved.error().code == kOutputIsSource) return std::unexpected(refused(saved.error().code, save_failure));
    return std::unexpected(save_failure(saved.error().cause));
  }
  folder->keep();
  return DocumentOperationResult{true, fmt::format("Successfully merged {} PDFs", options.source_pdfs.size()),
                                 {options.output_pdf}, pdf_io::elapsed_ms(started)};
}

}  // namespace corvane::documents

// The file layer every engine uses: owned descriptors, the one path check, regular files opened
// without blocking, outputs that appear at their names only when complete, writing below a
// destination folder without following links, and one tree walker whose rules are a policy.
//
// Paths: every function here that takes a path refuses a text holding a NUL byte with EINVAL
// ("Invalid argument (os error 22)"): cut at the NUL, the system call would name another file.
// Engines that call the system themselves check with check_path() first.
//
// Errors: the layer answers errno values (Errno<T>); each engine words them in its own texts
// (os_error_text, CoreError::from_errno). The walker answers CoreResult: its caller turns each
// failure it is shown into a CoreError of its own or decides to go on.
//
// Thread contract: the functions keep no shared state and may run on any thread at once; an
// object (UniqueFd, RegularFile, AtomicOutput, DestinationTree) belongs to one thread at a time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::files {

// An errno value as the error.
template <typename T>
using Errno = std::expected<T, int>;

// EINVAL when the path text holds a NUL byte.
Errno<void> check_path(std::string_view path);
inline Errno<void> check_path(const std::string& path) { return check_path(std::string_view(path)); }
inline Errno<void> check_path(const char* path) { return check_path(std::string_view(path)); }
inline Errno<void> check_path(const std::filesystem::path& path) { return check_path(std::string_view(path.native())); }

// An owned descriptor, closed when the owner goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all of `size` bytes to `fd` (at its offset / at `offset`), resuming after a signal
// and after a short write; EIO when the system wrote nothing without saying why.
Errno<void> write_all(int fd, const void* data, std::size_t size);
Errno<void> write_all_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Reads up to `size` bytes at `offset`, resuming after a signal and after a short read until
// the end of the file: the byte count (less than `size` only at the end). EINVAL for an offset
// past what off_t can name.
Errno<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);
// Copies what is left of `in` (from its offset to its end) to `out` at its offset: in the
// kernel (copy_file_range) where the two file systems allow it, else by reads and writes that
// go on from where the kernel copy stopped. The bytes copied.
Errno<std::uint64_t> copy_rest(int in, int out);
// Clears O_NONBLOCK on a descriptor opened with it so that the open could not hang, once fstat
// has said that it names a file or a device whose reads should wait for data.
Errno<void> clear_nonblocking(int fd);

// ---------------------------------------------------------------------------------------
// Regular files.

// Where and how RegularFile::open looks for its path.
struct OpenOptions {
  int folder = AT_FDCWD;   // a relative path is taken below this folder descriptor
  bool no_follow = false;  // a link at the last component fails (ELOOP) instead of being followed
};

// A read-only descriptor known to name a regular file. Opening never blocks: the file is
// opened with O_NONBLOCK (a FIFO without a writer would otherwise hang the caller), its type
// is checked with fstat on the open descriptor (so a file swapped between a check and the open
// cannot slip through), and O_NONBLOCK is cleared again before any read.
class RegularFile {
 public:
  // The descriptor, or the cause text for an error message: the system's text
  // ("No such file or directory (os error 2)"), "Is a directory (os error 21)" for a folder,
  // or "not a regular file" for a FIFO, socket or device node.
  static std::expected<RegularFile, std::string> open(const std::filesystem::path& path, const OpenOptions& options = {});

  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), facts_(other.facts_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // One read of up to `size` bytes (an interrupted call is resumed, a short read is not
  // continued): the byte count, 0 at the end, or -1 with errno set.
  ssize_t read_some(void* buffer, std::size_t size) const;

  int fd() const { return fd_; }
  // The file's facts as open() found them (its fstat).
  const struct stat& facts() const { return facts_; }
  // Gives the descriptor away (for a reader that takes ownership); the object is then empty.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  struct stat facts_ {};
};

// ---------------------------------------------------------------------------------------
// The output guard: the one way an engine places a file it writes or replaces.

class MadeFolders;

// A file's identity: the device and inode its names share (every hard link has the same).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of what `path` names, links followed; nothing when it does not exist.
std::optional<FileIdentity> identity_of(const std::string& path);

// The form of an output path that is compared and written: absolute (a relative text is taken
// below the working folder), with every existing folder of it resolved as the kernel resolves
// it (a link is followed first, and a ".." after it climbs from the link's target), and only
// the names below the deepest existing folder resolved as text ("." and ".." removed). Folders
// that do not exist yet therefore cannot hide a ".." that leads back to a source, and the text
// names what the kernel will open. The last component is never resolved: it is the output node
// itself. EINVAL for a NUL, ENOENT for an empty text or a folder that is a link to nothing,
// EISDIR for a text that names a folder ("x/", "x/.", "x/.."), ENOTDIR where an existing
// component before the last is not a folder, else the errno of resolving a component.
Errno<std::string> normalize_output_path(std::string_view path);

// A folder path in the same form: the folder is normalised as the parent of a name inside it,
// so "SRC/newdir/../.." names SRC's parent while newdir does not exist yet, as the kernel will
// once it is made ("/" for the root). The errors of normalize_output_path.
Errno<std::string> normalize_output_folder(std::string_view folder);

// Guards one output of a command against its sources: made before anything is written, it
// holds the normalised output path (the path the engine writes, so that what was compared is
// what is written) and the identities of the sources that exist. check() refuses
//   - an output whose normalised text is a source's normalised text (kOutputIsSource),
//   - an output node that is neither absent nor a regular file: a device node, FIFO, socket,
//     or a link to any of these (kOutputNotRegularFile), a folder or a link to one (EISDIR);
//     the node is left as it was,
//   - an output node (a link followed) with the device and inode of a source (kOutputIsSource):
//     a hard link, a bind mount or a link that names the source.
// An engine runs check() once when the guard is made (make() does), again after it has made
// the output's missing folders (make_parent_folders() does), and the AtomicOutput given the
// guard runs check_at() once more just before its final rename. A replaced file keeps its mode
// and owner through the output's CommitOptions (keep_mode, keep_owner).
//
// Thread contract: a value; const methods may be called from several threads at once. The
// guard must outlive every AtomicOutput it was given to.
class OutputGuard {
 public:
  // The guard for `output` against `sources` (paths as the command was given them; a source
  // that does not exist is compared as normalised text only). The errors of
  // normalize_output_path, or check()'s.
  static Errno<OutputGuard> make(std::string_view output, const std::vector<std::string>& sources = {});
  // A guard for outputs placed through a folder descriptor, checked only with check_at: it has
  // no path (path(), check() and make_parent_folders() do not apply) and compares by identity.
  static OutputGuard for_entries() { return OutputGuard(); }

  // One more source: a path (as above) or an identity (a file the command holds open).
  void add_source(std::string_view path);
  void add_source(FileIdentity identity);

  // The normalised output path; its folder and its file name.
  const std::string& path() const { return path_; }
  std::string folder() const;
  std::string name() const;

  // The checks above on the node at path() as it is now; the system's errno where the node
  // cannot be looked at (a missing node is fine).
  Errno<void> check() const;
  // The same on the entry `name` of the open folder `folder_fd` (where the output is renamed to).
  Errno<void> check_at(int folder_fd, std::string_view name) const;
  // Creates the output's missing parent folders (removed again unless kept, as make_folders'
  // value does) and checks again: a folder made meanwhile cannot have changed what the path names.
  Errno<MadeFolders> make_parent_folders() const;

 private:
  OutputGuard() = default;
  Errno<void> check_node(const struct stat* own, const struct stat* followed) const;

  std::string path_;
  std::vector<std::string> source_texts_;       // normalised
  std::vector<FileIdentity> source_identities_;
};

// ---------------------------------------------------------------------------------------
// Outputs that appear only when complete.

// How a named temporary file is called. Unnamed files (O_TMPFILE) have no name until they are
// placed; a named one appears where the file system has no unnamed files, and briefly while an
// unnamed file replaces its target. The name must stay recognisable to whoever lists the
// folder (a repository's statistics pass over its own temporaries by their prefix).
struct TempNaming {
  std::string prefix = ".qrv-";
  std::string suffix = ".part";
  std::size_t random_bytes = 8;  // as twice as many lower-case hex digits between the two
  // When set, makes the whole name instead, from the target's file name ("" for an output
  // started without one) and fresh random hex digits.
  std::function<std::string(std::string_view target_name, std::string_view random_hex)> make;
};

struct OutputOptions {
  mode_t mode = 0666;  // before the umask
  TempNaming naming;
  // A target that is a link is resolved first (create() only), so that the file it names is
  // replaced, as writing through the link would have changed it, rather than the link.
  bool through_link = false;
  // false: always a named temporary, as on a file system without unnamed files.
  bool unnamed = true;
  // Checked when the output is created and again just before the final rename (see
  // OutputGuard); a refusal discards the output and leaves the node at the target as it was.
  const OutputGuard* guard = nullptr;
};

enum class Flush { None, Data, All };  // nothing, fdatasync, fsync

struct CommitOptions {
  // false: never replaces anything; EEXIST when the name is taken (a link included).
  bool replace = true;
  Flush flush = Flush::None;  // before the file gets its name
  bool sync_folder = false;   // fsync the folder once the name is in place (its failure is ignored)
  // A replaced regular file's permission bits, and its owner and group where the process may
  // set them (EPERM is passed over), go to the new file.
  bool keep_mode = false;
  bool keep_owner = false;
};

// A file written under no name (or a hidden temporary one) in its target's folder and placed
// at its name in one step when complete. Dropped before commit, it leaves the target as it
// was and no file behind. A failed commit discards the output the same way.
class AtomicOutput {
 public:
  // The output for `target`. Its folder is opened following links (the user chose it); the
  // last component must name a file: EISDIR for a text ending in "/" or a folder at the
  // target (followed), EEXIST for a device node, FIFO or socket at the target (never
  // replaced), ENOENT for an empty text, EINVAL for a NUL, else the open's errno.
  static Errno<AtomicOutput> create(const std::filesystem::path& target, const OutputOptions& options = {});
  // The output for `name` in the folder `folder_fd` (duplicated; the caller keeps its own).
  // Nothing at `name` is ever followed: a link there is replaced itself, a folder is EISDIR.
  static Errno<AtomicOutput> create_at(int folder_fd, std::string_view name, const OutputOptions& options = {});
  // An output in `folder` whose name is given only when it is placed (commit_as).
  static Errno<AtomicOutput> create_in(const std::filesystem::path& folder, const OutputOptions& options = {});

  AtomicOutput(AtomicOutput&& other) noexcept;
  AtomicOutput& operator=(AtomicOutput&&) = delete;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Writes all of `size` bytes at the current offset / at `offset`.
  Errno<void> write(const void* data, std::size_t size);
  Errno<void> write_at(const void* data, std::size_t size, std::uint64_t offset);
  // The size written so far, from the file's metadata.
  Errno<std::uint64_t> size() const;
  Errno<void> flush(Flush how);
  // For writers that take a descriptor (libzip, libarchive) and for telling the output apart
  // from the files a walk meets (fstat gives its device and inode).
  int fd() const { return file_.get(); }
  // The named temporary's file name in the target's folder (for a writer that opens the file
  // by name, such as a child process); empty for an unnamed file and once placed.
  const std::string& temp_name() const { return temp_name_; }
  // The folder text create() opened (the target's folder, or that of the file a followed link
  // names), as given or resolved; empty for create_at and create_in.
  const std::string& folder_text() const { return folder_text_; }

  // Places the file at the target's name.
  Errno<void> commit(const CommitOptions& options = {});
  // The destination tree's form: `durable` flushes the data and metadata first.
  Errno<void> commit(bool replace, bool durable) {
    return commit(CommitOptions{.replace = replace, .flush = durable ? Flush::All : Flush::None});
  }
  // Places the file under `name` in its folder (a file name: no "/").
  Errno<void> commit_as(std::string_view name, const CommitOptions& options = {});
  // Places the file under `name` in the folder `folder_fd`, which must be on the output's file
  // system (EXDEV otherwise). A named temporary stays in the output's own folder until the
  // rename, so a writer that keeps all its temporaries in one folder can find those a killed
  // run left. `sync_folder` flushes `folder_fd`.
  Errno<void> commit_at(int folder_fd, std::string_view name, const CommitOptions& options = {});

 private:
  AtomicOutput(UniqueFd folder, UniqueFd file, std::string name, std::string temp_name, TempNaming naming);
  static Errno<AtomicOutput> start_at(int folder_fd, std::string_view name, const OutputOptions& options);
  static Errno<AtomicOutput> start_in(const std::filesystem::path& folder, const OutputOptions& options);
  Errno<void> place(int target_folder, const std::string& name, const CommitOptions& options);
  Errno<void> link_temp_name(const std::string& target_name);
  void discard();

  UniqueFd folder_;
  UniqueFd file_;
  std::string name_;       // the target's name; empty for create_in
  std::string temp_name_;  // empty while the file has no name
  std::string folder_text_;
  TempNaming naming_;
  const OutputGuard* guard_ = nullptr;
  bool done_ = false;
};

// True when `name` has the form `naming` gives a named temporary: its prefix, exactly twice
// `random_bytes` lower-case hex digits and its suffix. Always false for a naming with `make`
// (its owner knows its own form).
bool is_temporary_name(const TempNaming& naming, std::string_view name);

// Removes from the folder `folder_fd` the regular files whose names `is_temporary` accepts and
// whose last change of content is at least `min_age` old: named temporaries of runs that were
// killed before they could remove them (a younger one may belong to a run still writing).
// Links, folders and anything else are never touched; a file that cannot be removed is passed
// over. The number removed, or the errno when the folder cannot be listed.
Errno<std::uint64_t> remove_stale_temporaries(int folder_fd, const std::function<bool(std::string_view)>& is_temporary,
                                              std::chrono::seconds min_age);

// Creates the folder and its missing parents. The folders made are removed again (when still
// empty) as the value goes away, unless keep() was called: a failed export leaves nothing.
class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(MadeFolders&& other) noexcept : made_(std::move(other.made_)) { other.made_.clear(); }
  MadeFolders& operator=(MadeFolders&&) = delete;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders();
  void keep() { made_.clear(); }
  const std::vector<std::string>& made() const { return made_; }

 private:
  friend Errno<MadeFolders> make_folders(const std::filesystem::path& folder);
  std::vector<std::string> made_;  // outermost first
};
// ENOTDIR below a file, EEXIST when the folder's own name is taken by a file, else mkdir's errno.
Errno<MadeFolders> make_folders(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------
// Writing below a destination folder.

// What sits at a target, looked at without following any link below the destination.
struct TargetFacts {
  enum class Kind { Absent, Link, Folder, File, Other } kind = Kind::Absent;
  std::uint64_t size = 0;
  UniqueFd file;  // a regular file opened read-only (blocking reads) when look() was asked to
};

// Writing below one destination folder without ever following a link that is already there.
// Every engine that places stored entries (archive extraction, vault unlock, backup restore)
// first gets the target text from the entry-path sandbox and then writes through this:
// folders are created and opened one component at a time relative to the destination, each
// opened with O_NOFOLLOW, so a planted link (dangling or not) at a parent or at the target can
// never carry a write outside. Files are AtomicOutputs in their folder: a failure leaves
// neither a partial file nor a truncated previous one, and a link at the target is replaced,
// never written through. A read-only tree (a dry run's conflict analysis) creates nothing.
// The pieces of a relative path between its "/" separators; empty and "." pieces are dropped.
std::vector<std::string> path_components(std::string_view relative);
// The pieces of a path resolved lexically: empty and "." pieces dropped, ".." taking the piece
// before it back (never above the start). The views point into `path`.
std::vector<std::string_view> lexical_components(std::string_view path);

class DestinationTree {
 public:
  enum class Mode { Write, ReadOnly };

  // `destination` must exist already for writing (callers create it with their own error
  // texts); it is opened following links, since the user chose it. An open failure is kept
  // and returned by every later call (look() then answers Absent: everything would be new).
  explicit DestinationTree(const std::string& destination, Mode mode = Mode::Write);

  // The target's path below the destination, as components, from the text the sandbox joined
  // (destination + "/" + entry). Empty and "." pieces are dropped.
  std::vector<std::string> components_of(std::string_view sandboxed_target) const;

  // Creates (when missing) and opens the folder at `components`, each step refusing links.
  // EROFS for a read-only tree.
  Errno<void> make_folders(const std::vector<std::string>& components);
  // True when anything, a link included, sits at the file target. For writing, parent folders
  // are created as for make_folders (an error there is returned); a read-only tree answers
  // false where a parent is missing.
  Errno<bool> exists(const std::vector<std::string>& file_components);
  bool is_folder(const std::vector<std::string>& file_components);
  // Starts a new file for the target; its parents are created as for make_folders. EISDIR for
  // a folder at the target, EROFS for a read-only tree.
  Errno<AtomicOutput> start_file(const std::vector<std::string>& file_components, const OutputOptions& options = {});
  // What sits at the target; creates nothing. Absent also where a parent is missing or is not
  // a folder; Link where a parent or the target is a link. An empty component list names the
  // destination itself (Folder). When `open_if_size` equals a regular file's size, the file
  // comes back open for reading.
  TargetFacts look(const std::vector<std::string>& components, std::optional<std::uint64_t> open_if_size = std::nullopt);
  // The folder at `components` (the destination itself for none), opened for reading without
  // following a link and creating nothing: ENOENT where a component is missing, ELOOP where
  // one is a link, ENOTDIR where one is not a folder.
  Errno<UniqueFd> open_folder(const std::vector<std::string>& components);

 private:
  // Opens the folder holding the last component (creating folders on the way); the descriptor
  // stays cached for the next entry in the same folder.
  Errno<int> parent_folder(const std::vector<std::string>& file_components);
  Errno<int> open_path(const std::vector<std::string>& components, std::size_t count, bool create);

  std::string destination_;
  Mode mode_;
  UniqueFd root_;
  int root_error_ = 0;
  std::vector<std::string> cached_path_;
  UniqueFd cached_fd_;
};

// ---------------------------------------------------------------------------------------
// The tree walker.

enum class EntryKind { File, Folder, Link, Other };  // Other: FIFOs, sockets, devices

enum class WalkOrder {
  // Each entry where it is listed, a folder's contents right after the folder's own entry.
  PreOrder,
  // All entries of a folder first, then its sub-folders, the one listed last first.
  FolderByFolder,
};

struct WalkPolicy {
  // true: links are followed (a link to a folder is entered, a dangling one is a ReadEntry
  // failure); false: a link is an entry of its own (Kind All) or left out, never entered.
  bool follow_links = false;
  // true: a folder or file on another mount than the root is left out (bind mounts included).
  bool one_mount = false;
  // A folder with the (device, inode) of one on the current walk path (a link or bind-mount
  // loop) is left out: its entries are listed already.
  bool detect_cycles = true;
  // FilesAndFolders leaves links (when not followed), FIFOs, sockets and devices out.
  enum class Kinds { FilesAndFolders, All } kinds = Kinds::FilesAndFolders;
  // Keep: reported, with `utf8_path` false. Report: each such name is a failure (EILSEQ, step
  // Name) shown to the caller; when the caller goes on, the entry is left out.
  enum class NonUtf8 { Keep, Report } non_utf8 = NonUtf8::Keep;
  WalkOrder order = WalkOrder::PreOrder;
  bool sorted = false;  // each listing in byte order of the names rather than listing order
  bool recursive = true;
};

struct WalkEntry {
  std::string_view path;      // the root text and each name below it, joined with "/"
  std::string_view relative;  // the names below the root joined with "/"
  std::string_view name;      // the entry's own name, the operating system's bytes
  int folder_fd = -1;         // the folder holding the entry, open during the call
  EntryKind kind = EntryKind::Other;
  struct stat facts {};       // the entry's own (its target's when links are followed)
  std::size_t depth = 1;      // 1 for the root's own entries
  bool utf8_path = true;      // the whole path text is valid UTF-8
  bool on_root_mount = true;  // on the root's mount (mount id, else device); false only without one_mount
};

enum class WalkStep {
  OpenFolder,  // the root (depth 0) or a folder below it cannot be opened
  ListFolder,  // reading a folder's listing failed (the names read before it are walked)
  ReadEntry,   // an entry's facts cannot be read (a dangling followed link, a vanished entry)
  Name,        // a name that is not UTF-8, under NonUtf8::Report
};

struct WalkFailure {
  std::string_view path;  // the folder or the entry
  WalkStep step = WalkStep::OpenFolder;
  int error = 0;          // errno; EILSEQ for a name
  std::size_t depth = 0;  // 0 for the root
};

enum class WalkAction { Continue, Prune };  // Prune: a folder is not entered

// The visitor's error stops the walk and is its answer.
using WalkVisitor = std::function<CoreResult<WalkAction>(const WalkEntry&)>;
// Shown every failure: success goes on without what failed, an error stops the walk with it.
using WalkFailureHandler = std::function<CoreResult<void>(const WalkFailure&)>;

// Walks the tree below the folder `root` (opened following links: the user chose it). Each
// folder is opened relative to its parent's descriptor, so depth is limited by descriptors,
// not by PATH_MAX; one descriptor stays open per level of the current walk path.
CoreResult<void> walk_tree(std::string_view root, const WalkPolicy& policy, const WalkVisitor& visit,
                           const WalkFailureHandler& failed);

}  // namespace corvane::files

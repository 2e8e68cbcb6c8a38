// Pieces shared by the preview and the shredder: the mount table, file-system kinds and the
// one walk below a folder target.
//
// Thread contract: pure functions over the system's current state; no shared state.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/deletion/deletion.h"
#include "core/files/files.h"

namespace corvane::deletion::detail {

// What kind of file system holds a path, for the rules that depend on it.
// Overlay: an overlayfs, whose lower layers keep their bytes whatever is written above them.
enum class FsKind { Ordinary, Memory, CopyOnWrite, Pseudo, Overlay };

struct FsFacts {
  std::string type;  // "ext4", "tmpfs", "btrfs", ... ; empty when unknown
  FsKind kind = FsKind::Ordinary;
};

// The file system of `name` in `folder` (never following a link at `name`): from the mount
// table by device, else from statfs. `ask_the_file_system` asks statfs first whether it is an
// overlay (whose files may carry a layer's device); a mount point met in a walk is not asked.
FsFacts fs_facts_at(int folder, const char* name, const std::vector<storage::MountEntry>& mounts,
                    bool ask_the_file_system = true);
FsKind fs_kind_of(std::string_view type);

// One entry below a folder target that the shredder leaves alone, and why.
struct SkippedEntry {
  enum class Why { Link, OtherMount, NotRegular, Unreadable } why = Why::Link;
  std::string path;
  std::string cause;    // the system's text for Unreadable, the file-system type for OtherMount
  bool folder = false;  // Unreadable: a folder that could not be opened or listed
};

struct TreeFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 1;  // hard links: more than one means other names share the content
  std::uint64_t size = 0;
};

struct TreeScan {
  std::vector<TreeFile> files;         // regular files, in collection order (depth first, listing order)
  std::vector<std::string> folders;    // sub-folders in collection order
  std::vector<SkippedEntry> skipped;
  std::uint64_t total_bytes = 0;
};

// Walks the folder `root` without following links, never leaving its mount. A folder that
// cannot be opened or listed is a Skipped Unreadable entry (and, for the root, the scan's
// own failure text in `root_error`). `mounts` (the caller's one reading of the mount table)
// names the file system of each mount left out.
TreeScan scan_tree(const std::string& root, const std::vector<storage::MountEntry>& mounts,
                   std::optional<std::string>& root_error);

// The preview's and the shredder's words for a skipped entry.
std::string skipped_warning(const SkippedEntry& entry);

// lstat that never follows a link, also for a text ending in "/" (which lstat itself would
// resolve): a link is answered as a link; a file named with a trailing "/" is ENOTDIR. The
// errno on failure.
int look_no_follow(const std::string& path, struct stat& facts);

// One overwrite pass: random bytes or a fill byte, over the first `length` bytes.
inline constexpr std::size_t kShredChunk = 65536;
struct ShredPass {
  bool random = false;
  unsigned char fill = 0;
  std::uint64_t length = 0;
};
// The passes of an algorithm for a file of `size` bytes, in order.
std::vector<ShredPass> pass_plan(ShreddingAlgorithm algorithm, std::uint64_t size);

// The random bytes of one pass: a fresh 256-bit key from the system's secure random source per
// pass, and libsodium's XChaCha20 key stream under a new nonce (the chunk's number) for every
// chunk. One call into the kernel per pass instead of one per 64 KiB keeps a pass at the speed
// of the disk; the key is wiped when the pass ends.
class PassRandom {
 public:
  PassRandom();
  ~PassRandom();
  PassRandom(const PassRandom&) = delete;
  PassRandom& operator=(const PassRandom&) = delete;
  void fill(unsigned char* out, std::size_t size);

 private:
  std::array<unsigned char, 32> key_{};
  std::uint64_t chunk_ = 0;
};

// ---------------------------------------------------------------------------------------
// Resolved paths: a target is resolved once, and every later step reaches it from "/" by
// descriptors, one component at a time, never through a link, checking that each folder is
// still the one recorded.

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// A folder as reached from "/": the names below the root and the identity of "/" and of
// every folder named (identities.size() == names.size() + 1).
struct FolderChain {
  std::vector<std::string> names;
  std::vector<FolderIdentity> identities;
  // "/" followed by the names joined with "/" (the first `depth` of them; all by default).
  std::string text(std::size_t depth = static_cast<std::size_t>(-1)) const;
};

// Where a walk of a chain stopped: the folder (as text) that is missing, is a link, is no
// folder or is no longer the recorded one, and the system's errno (0: another folder).
struct ChainBreak {
  std::string folder;
  int error = 0;
};

// Opens the last folder of `chain` for reading, from "/", each component with O_NOFOLLOW
// and O_DIRECTORY (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS where the kernel
// has it), checking every folder's identity on the way.
std::expected<files::UniqueFd, ChainBreak> open_chain(const FolderChain& chain);

// Extends `chain` by the sub-folders `names` below it, recording their identities by the
// same walk. The break when one cannot be reached.
std::expected<FolderChain, ChainBreak> extend_chain(const FolderChain& chain, const std::vector<std::string>& names);

// A target resolved once: its folder as the system resolves it now (links in the folders the
// user named followed), reached from "/" with its identities, and the target's own name
// there (never followed) with its identity.
struct ResolvedTarget {
  FolderChain folder;
  std::string name;
  FolderIdentity identity;
  std::string text() const;  // the resolved path
};
// The errno when the target or one of its folders cannot be resolved or reached.
files::Errno<ResolvedTarget> resolve_target(const std::string& target);

// What differs between a recorded resolution and a new one of the same text: the first folder
// of the recorded path that no longer is the recorded folder (walked from "/" without links),
// or the recorded path itself when its object was replaced or the text now leads elsewhere;
// nothing when both are one path to one object.
std::optional<std::string> first_difference(const ResolvedTarget& seen, const ResolvedTarget& now);

// An absolute, lexically normal form of a path text (no "." or "..", single slashes, no
// trailing slash except for "/"); relative texts are joined onto the working folder.
std::string absolute_normal(std::string_view path);

}  // namespace corvane::deletion::detail

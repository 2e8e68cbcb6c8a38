// Device path forms and the read-only evidence opener.
#include "core/storage/device_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "core/util/text.h"

namespace corvane::storage {
namespace {

// The four characters backslash, backslash, dot, backslash.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Lower case is enough here because the prefix is compared ignoring case; normalize_device_path
// writes the name back as "PhysicalDrive".
constexpr std::string_view kPhysicalDrive = "physicaldrive";

using util::is_ascii_letter;
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && util::equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The letter is raised so that one drive has one spelling: 'c' gives \\.\C:.
std::string drive_path(char letter) { return std::string(kDevicePrefix) + ascii_upper_char(letter) + ":"; }

std::string folder_text(const std::string& path) {
  return fmt::format(
      "{} is a folder, not a disk image. Choose an image file (.raw/.dd/.img) with Upload File, or enter a raw "
      "device path such as \\\\.\\C: or \\\\.\\PhysicalDrive1.",
      path);
}

std::string elevation_text(const std::string& path) {
  return fmt::format(
      "Administrator rights required for raw device access to {}. Linux only lets root (or the disk group) read raw "
      "disks and volumes. Restart Corvane as root, or choose an existing disk image file with the Upload File "
      "button.",
      path);
}

// A FIFO blocks its reader, a character device such as /dev/zero never ends, a socket is no
// medium: none of them is evidence.
std::string not_a_source_text(const std::string& path) {
  return fmt::format(
      "{} is neither a disk image file nor a block device. Choose an image file (.raw/.dd/.img) with Upload File, "
      "or enter a block device path such as /dev/sdb.",
      path);
}

// Sorts out what an open descriptor names; the opened source or the refusal.
CoreResult<OpenedSource> finish_open(files::UniqueFd fd, std::string path) {
  // The decision rests on the open descriptor, not the path, so it holds for the very object that
  // will be read.
  auto medium = inspect_medium(fd.get());
  if (!medium) {
    return std::unexpected(
        CoreError::Io(fmt::format("Failed to open source in read-only mode: {}", os_error_text(medium.error()))));
  }
  switch (medium->kind) {
    case MediumKind::Folder:
      return std::unexpected(CoreError::Validation(folder_text(path)));
    case MediumKind::Other:
      return std::unexpected(CoreError::Validation(not_a_source_text(path)));
    case MediumKind::BlockDevice:
      // A device without a known length is refused here, since the length would otherwise stand at
      // 0 and look like an empty medium.
      if (medium->length_error != 0) {
        return std::unexpected(CoreError::Io(fmt::format("Opened {} but could not query its length: {}", path,
                                                         os_error_text(medium->length_error))));
      }
      break;
    case MediumKind::ImageFile:
      break;
  }
  OpenedSource source;
  source.length = medium->length;
  source.is_raw_device = medium->kind == MediumKind::BlockDevice;
  source.device = medium->device;
  // The path is moved only now, after the last message that needs its text.
  source.path = std::move(path);
  source.file = std::move(fd);
  return source;
}

// O_NONBLOCK lets the open of a FIFO without a writer return at once, so that it can be refused by
// kind; inspect_medium clears the flag again for images and block devices. O_NOCTTY keeps a
// terminal from becoming the controlling one.
constexpr int kOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

CoreResult<OpenedSource> open_raw(std::string path) {
  if (auto checked = files::check_path(path); !checked) {
    return std::unexpected(
        CoreError::Io(fmt::format("Failed to open device {} read-only: {}", path, os_error_text(checked.error()))));
  }
  int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    // Saved at once, because building the message below may change errno.
    int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      // ENXIO means that the node exists but no device answers behind it, which is reported like a
      // missing path.
      case ENXIO:
        return std::unexpected(CoreError::NotFound(fmt::format("Storage device {} does not exist on this system.", path)));
      case EACCES:
      case EPERM:
        return std::unexpected(CoreError::ElevationRequired(elevation_text(path)));
      case ENOMEDIUM:
        return std::unexpected(CoreError::Io(fmt::format("Device {} is not ready (no media inserted?).", path)));
      default:
        return std::unexpected(
            CoreError::Io(fmt::format("Failed to open device {} read-only: {}", path, os_error_text(error))));
    }
  }
  return finish_open(files::UniqueFd(fd), std::move(path));
}

CoreResult<OpenedSource> open_image(std::string path) {
  if (auto checked = files::check_path(path); !checked) {
    return std::unexpected(
        CoreError::Io(fmt::format("Failed to open source in read-only mode: {}", os_error_text(checked.error()))));
  }
  struct stat st {};
  // Any stat failure ends as NotFound, whatever its errno.
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(CoreError::NotFound(fmt::format("Source image file not found: {}", path)));
  }
  // finish_open would also refuse a folder, but testing before the open gives a folder without
  // read permission the folder message rather than an access error.
  if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::Validation(folder_text(path)));
  int fd = ::open(path.c_str(), kOpenFlags);
  if (fd < 0) {
    int error = errno;
    // Refused access to an image stays an Io error; ElevationRequired is kept for raw devices in
    // open_raw.
    if (error == EACCES || error == EPERM) {
      return std::unexpected(CoreError::Io(
          fmt::format("Access denied opening {} (file locked or protected): {}", path, os_error_text(error))));
    }
    return std::unexpected(
        CoreError::Io(fmt::format("Failed to open source in read-only mode: {}", os_error_text(error))));
  }
  return finish_open(files::UniqueFd(fd), std::move(path));
}

}  // namespace

files::Errno<Medium> inspect_medium(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  Medium medium;
  if (S_ISBLK(st.st_mode)) {
    medium.kind = MediumKind::BlockDevice;
    // For a block device this is the device's own number; for an image file below it is that of
    // the file system holding it. Comparisons with other devices must allow for the difference.
    medium.device = st.st_rdev;
    std::uint64_t length = 0;
    if (::ioctl(fd, BLKGETSIZE64, &length) == 0) {
      medium.length = length;
    } else {
      // The failed size query is recorded rather than returned, leaving the choice to the caller:
      // finish_open refuses the device, while a caller that ignores the field sees length 0.
      medium.length_error = errno;
    }
  } else if (S_ISREG(st.st_mode)) {
    medium.kind = MediumKind::ImageFile;
    medium.device = st.st_dev;
    medium.length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  } else {
    medium.kind = S_ISDIR(st.st_mode) ? MediumKind::Folder : MediumKind::Other;
    // Folders and other kinds leave early with device and length unset and the descriptor still
    // non-blocking.
    return medium;
  }
  // The flag was needed only for the open; later reads should wait for data. Failure to clear it
  // fails the whole inspection.
  if (auto blocking = files::clear_nonblocking(fd); !blocking) return std::unexpected(blocking.error());
  return medium;
}

std::string normalize_device_path(std::string_view text) {
  std::string_view t = util::trim_unicode_space(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  t = util::trim_unicode_space(t);

  if ((t.size() == 2 || t.size() == 3) && is_ascii_letter(t[0]) && t[1] == ':' &&
      (t.size() == 2 || t[2] == '\\' || t[2] == '/')) {
    return drive_path(t[0]);
  }
  if (t.empty()) return {};

  if (starts_with_ignoring_case(t, kDevicePrefix)) {
    std::string_view rest = t.substr(kDevicePrefix.size());
    while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
    if (rest.size() == 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return drive_path(rest[0]);
    if (rest.size() >= kPhysicalDrive.size() + 1 && starts_with_ignoring_case(rest, kPhysicalDrive)) {
      std::string_view digits = rest.substr(kPhysicalDrive.size());
      bool all_digits = true;
      for (char c : digits) all_digits = all_digits && is_ascii_digit(c);
      if (all_digits) return std::string(kDevicePrefix) + "PhysicalDrive" + std::string(digits);
    }
  }
  return std::string(t);
}

// Expects normalised text: "C:" is too short to count, but its normalised form \\.\C: does. The
// answer picks the opening route and its error texts; whether the source is a device is settled
// later by inspect_medium, so a regular file under /dev/shm still counts as an image.
bool is_raw_device_path(std::string_view path) {
  if (path.size() <= 3) return false;
  if (starts_with_ignoring_case(path, kDevicePrefix)) return true;
  // With a closing backslash a volume name means the root folder of that volume, not the raw
  // volume.
  if (path.size() >= 11 && starts_with_ignoring_case(path, "\\\\?\\volume{") && path.back() != '\\') return true;
  return starts_with_ignoring_case(path, "/dev/");
}

std::optional<std::uint32_t> parse_physical_drive_number(std::string_view path) {
  constexpr std::string_view kPrefix = "\\\\.\\PhysicalDrive";
  std::string normalized = normalize_device_path(path);
  std::string_view p = normalized;
  // The length test leaves at least one character after the prefix, which the call to front()
  // below relies on.
  if (p.size() <= kPrefix.size() || !p.starts_with(kPrefix)) return std::nullopt;
  std::string_view number = p.substr(kPrefix.size());
  // One leading plus is allowed and dropped, since from_chars would refuse it; a plus alone leaves
  // nothing to parse.
  if (number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  for (char c : number) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Digits alone can still overflow: 4294967295 is accepted, 4294967296 gives nothing.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// The effective user decides, so a member of the disk group counts as not elevated even where raw
// reads are permitted.
bool process_is_elevated() { return ::geteuid() == 0; }

CoreResult<OpenedSource> open_source_read_only(std::string_view supplied) {
  // Normalising comes first because both the emptiness test and the device test depend on it: a
  // pair of quotes with only blanks between them ends up empty and is refused here.
  std::string path = normalize_device_path(supplied);
  if (path.empty()) return std::unexpected(CoreError::Validation("A source image file or device path is required."));
  if (is_raw_device_path(path)) return open_raw(std::move(path));
  return open_image(std::move(path));
}

}  // namespace corvane::storage

// Disk images made in the test: sparse files partitioned with the system's own tools (sfdisk
// for an MBR, sgdisk for a GPT) and formatted in place (mkfs.vfat --offset, mke2fs -E
// offset=), hand-made sectors for the shapes no tool writes (a corrupt header, an absurd
// count), and a read-only loop device over an image. The tools come from scripts/setup (fdisk,
// gdisk, dosfstools, e2fsprogs); a test that cannot find one skips with its name.
//
// qrv_test::disk_images adds images whose file systems held known files (a JPEG, a PNG, a PDF,
// a ZIP, and a PNG larger than a carving window) that were then deleted without mounting
// (mcopy/mdel, debugfs write/rm), so that only their unallocated bytes remain: the carving
// tests must get those bytes back.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/util/text.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

extern char** environ;

namespace qrv_test {

// The tool's path when it can be found in PATH or the system folders (as root runs them).
inline std::optional<std::string> find_tool(const std::string& name) {
  std::string path_list = std::getenv("PATH") ? std::getenv("PATH") : "";
  path_list += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path_list.size()) {
    const std::size_t end = path_list.find(':', start);
    const std::string folder = path_list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

struct ToolRun {
  bool ok = false;  // started and exited with 0
  std::string output;  // standard output and error
};

// Runs a tool from an argument vector (never a shell); `input` is its standard input.
inline ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = {}) {
  ToolRun result;
  if (argv.empty()) return result;
  auto program = find_tool(argv[0]);
  if (!program) {
    result.output = argv[0] + " not found";
    return result;
  }
  if (input.empty()) {
    std::vector<std::string> full = argv;
    full[0] = *program;
    corvane::platform::process::RunOptions options;
    options.time_limit = std::chrono::seconds(60);
    auto run = corvane::platform::process::run(full, options);
    result.ok = run.started && run.exit_code == 0;
    result.output = run.stdout_text + run.stderr_text + run.error;
    return result;
  }
  // Standard input from a file that holds `input`.
  char input_name[] = "/tmp/qrv-tool-input-XXXXXX";
  const int input_fd = ::mkstemp(input_name);
  if (input_fd < 0) return result;
  ::unlink(input_name);
  if (::write(input_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
      ::lseek(input_fd, 0, SEEK_SET) != 0) {
    ::close(input_fd);
    return result;
  }
  char output_name[] = "/tmp/qrv-tool-output-XXXXXX";
  const int output_fd = ::mkstemp(output_name);
  if (output_fd < 0) {
    ::close(input_fd);
    return result;
  }
  ::unlink(output_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  copy[0] = *program;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program->c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input_fd);
  int status = 0;
  if (spawned == 0) ::waitpid(child, &status, 0);
  ::lseek(output_fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(output_fd, buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(got));
  ::close(output_fd);
  result.ok = spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// A sparse file of `size` bytes (no disk space is used for the holes).
inline void make_sparse_image(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, size);
}

// Writes `bytes` at `offset` into an existing file, leaving the rest as it was.
inline void patch_bytes(const std::filesystem::path& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string le_bytes(std::uint64_t value, int width) {
  std::string out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// One 512-byte sector, zero-filled, with pieces placed at their offsets.
class SectorBytes {
 public:
  SectorBytes& put(std::size_t offset, const std::string& bytes) {
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    return *this;
  }
  SectorBytes& boot_signature() { return put(510, "\x55\xAA"); }
  // MBR slot k (1..4): boot byte, type byte, first LBA, sector count.
  SectorBytes& mbr_slot(int k, std::uint8_t boot, std::uint8_t type, std::uint32_t first, std::uint32_t count) {
    const std::size_t at = 446 + 16 * static_cast<std::size_t>(k - 1);
    bytes_[at] = static_cast<char>(boot);
    bytes_[at + 4] = static_cast<char>(type);
    return put(at + 8, le_bytes(first, 4)).put(at + 12, le_bytes(count, 4));
  }
  // A GPT header: entry array LBA, entry count and entry size.
  SectorBytes& gpt_header(std::uint64_t array_lba, std::uint32_t count, std::uint32_t entry_size) {
    return put(0, "EFI PART").put(72, le_bytes(array_lba, 8)).put(80, le_bytes(count, 4)).put(84, le_bytes(entry_size, 4));
  }
  std::string str() const { return std::string(bytes_.data(), bytes_.size()); }

 private:
  std::array<char, 512> bytes_{};
};

// One used GPT entry of `size` bytes: a non-zero type GUID, first and last LBA.
inline std::string gpt_entry(std::uint64_t first, std::uint64_t last, std::size_t size = 128) {
  std::string entry(size, '\0');
  entry[0] = '\x01';
  entry.replace(32, 8, le_bytes(first, 8));
  entry.replace(40, 8, le_bytes(last, 8));
  return entry;
}

// A 16 MiB image with an MBR: slot 1 a bootable FAT32 (LBA) partition at 2,048 holding a FAT
// file system, slot 2 a Linux partition at 10,240 holding ext4. Empty text on success, else
// what failed.
inline std::string make_mbr_disk_image(const std::filesystem::path& path) {
  make_sparse_image(path, 16ULL << 20);
  auto table = run_tool({"sfdisk", "-q", path.string()},
                        "label: dos\nstart=2048, size=8192, type=c, bootable\nstart=10240, size=20480, type=83\n");
  if (!table.ok) return "sfdisk: " + table.output;
  auto fat = run_tool({"mkfs.vfat", "--offset", "2048", path.string(), "4096"});
  if (!fat.ok) return "mkfs.vfat: " + fat.output;
  auto ext = run_tool({"mke2fs", "-q", "-t", "ext4", "-E", "offset=" + std::to_string(10240 * 512), "-F",
                       path.string(), "10240"});
  if (!ext.ok) return "mke2fs: " + ext.output;
  return {};
}

// A 16 MiB image with a GPT: entry 1 at 2,048..10,239 holding FAT, entry 3 at 12,288..16,383
// holding ext4 (slot 2 left empty).
inline std::string make_gpt_disk_image(const std::filesystem::path& path) {
  make_sparse_image(path, 16ULL << 20);
  auto table = run_tool({"sgdisk", "-n", "1:2048:10239", "-t", "1:0700", "-n", "3:12288:16383", "-t", "3:8300",
                         path.string()});
  if (!table.ok) return "sgdisk: " + table.output;
  auto fat = run_tool({"mkfs.vfat", "--offset", "2048", path.string(), "4096"});
  if (!fat.ok) return "mkfs.vfat: " + fat.output;
  auto ext = run_tool({"mke2fs", "-q", "-t", "ext4", "-E", "offset=" + std::to_string(12288 * 512), "-F",
                       path.string(), "2048"});
  if (!ext.ok) return "mke2fs: " + ext.output;
  return {};
}

// The bytes this process has had from read calls so far (/proc/self/io "rchar"): the reads
// an engine makes between two looks, in a test that runs nothing else meanwhile.
inline std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A read-only loop device over an image, detached when the object goes away. `device` is
// empty when none could be made (no loop support, no permission); `why` then says why.
class ReadOnlyLoopDevice {
 public:
  explicit ReadOnlyLoopDevice(const std::filesystem::path& image) {
    auto made = run_tool({"losetup", "-r", "-f", "--show", image.string()});
    if (!made.ok) {
      why_ = made.output;
      return;
    }
    device_ = made.output.substr(0, made.output.find('\n'));
  }
  ~ReadOnlyLoopDevice() {
    if (!device_.empty()) run_tool({"losetup", "-d", device_});
  }
  ReadOnlyLoopDevice(const ReadOnlyLoopDevice&) = delete;
  ReadOnlyLoopDevice& operator=(const ReadOnlyLoopDevice&) = delete;
  const std::string& device() const { return device_; }
  const std::string& why() const { return why_; }

 private:
  std::string device_;
  std::string why_;
};

}  // namespace qrv_test

namespace qrv_test::disk_images {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kSector = 512;

// One file planted into an image (and deleted there).
struct PlantedFile {
  std::string name;  // its name in the file system, e.g. "photo.jpg"
  std::string kind;  // the carver's type name: jpeg, png, pdf, zip
  std::string bytes;
  std::string sha256;
  bool carvable() const { return bytes.size() < (2u << 20); }  // lies within one carving window
};

struct Partition {
  std::uint64_t start_sector = 0;
  std::uint64_t sectors = 0;
  std::string file_system;  // "vfat", "ext4" or "" (left empty)
  std::uint64_t offset() const { return start_sector * kSector; }
};

struct DiskImage {
  fs::path path;
  std::string table;  // "mbr" or "gpt"
  std::uint64_t size_bytes = 0;
  std::vector<Partition> partitions;
  std::vector<PlantedFile> deleted;  // planted, then deleted, in the file-system partition
};

// Runs one program from an argument vector; its output, or a failure text that names the
// command and carries what it printed. `input` becomes its standard input.
inline std::expected<std::string, std::string> run_tool(const std::vector<std::string>& argv,
                                                        const std::string& input = {}) {
  const ToolRun run = qrv_test::run_tool(argv, input);
  if (run.ok) return run.output;
  std::string shown;
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  return std::unexpected(shown + ": " + run.output);
}

inline std::expected<void, std::string> make_sparse(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  { std::ofstream touch(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size, error);
  if (error) return std::unexpected("resize " + path.string() + ": " + error.message());
  return {};
}

// The first program the images need that this machine lacks, or nothing.
inline std::optional<std::string> missing_tool() {
  for (const char* name : {"sfdisk", "sgdisk", "mkfs.vfat", "mcopy", "mdel", "mke2fs", "debugfs", "convert", "zip", "unzip"}) {
    if (!find_tool(name)) return std::string(name);
  }
  return std::nullopt;
}

// A tiny, well-formed one-page PDF with a single end-of-file marker and no line break after
// it: carving ends a PDF at the marker's last byte, so a trailing line break would not be part
// of the carved copy and its digest would differ.
inline std::string tiny_pdf(const std::string& text) {
  const std::string stream = "BT /F1 18 Tf 20 60 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 120] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t at : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF";
  return pdf;
}

// Known files made in `folder`: a JPEG, a PNG, a PDF and a ZIP with a comment, each well under 2 MiB, and
// one PNG of noise larger than a carving window ("large.png").
inline std::expected<std::vector<PlantedFile>, std::string> make_planted_files(const fs::path& folder) {
  fs::create_directories(folder);
  const auto at = [&](const char* name) { return (folder / name).string(); };
  if (auto r = run_tool({"convert", "-size", "320x240", "plasma:fractal", "-quality", "85", at("photo.jpg")}); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_tool({"convert", "-size", "200x150", "gradient:red-blue", at("chart.png")}); !r) {
    return std::unexpected(r.error());
  }
  write_file(at("report.pdf"), tiny_pdf("Corvane carving fixture"));
  std::string notes;
  for (int line = 0; line < 400; ++line) notes += "line " + std::to_string(line) + " of the carving fixture notes\n";
  write_file(at("notes.txt"), notes);
  // With an archive comment: it is the last thing in the file, after the end record.
  if (auto r = run_tool({"zip", "-q", "-X", "-j", "-z", at("bundle.zip"), at("notes.txt")},
                        "Case 2026-114, exhibit 3: the notes as found on the disk.\n");
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_tool({"convert", "-size", "1800x1800", "xc:gray", "+noise", "Random", "-depth", "8", at("large.png")});
      !r) {
    return std::unexpected(r.error());
  }
  std::vector<PlantedFile> out;
  for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
           {"photo.jpg", "jpeg"}, {"chart.png", "png"}, {"report.pdf", "pdf"}, {"bundle.zip", "zip"}, {"large.png", "png"}}) {
    PlantedFile f{name, kind, read_file(folder / name), {}};
    f.sha256 = sha256_hex(f.bytes);
    out.push_back(std::move(f));
  }
  return out;
}

// A 24 MiB image with an MBR: partition 1 FAT (sectors 2048.., 10 MiB) holding the planted
// files, deleted again; partition 2 an empty Linux partition.
inline std::expected<DiskImage, std::string> build_mbr_fat_image(const fs::path& path,
                                                                  const std::vector<PlantedFile>& files,
                                                                  const fs::path& files_folder) {
  DiskImage image{path, "mbr", 24u << 20, {{2048, 20480, "vfat"}, {22528, 26624, ""}}, files};
  if (auto r = make_sparse(path, image.size_bytes); !r) return std::unexpected(r.error());
  if (auto r = run_tool({"sfdisk", "-q", path.string()},
                        "label: dos\nstart=2048, size=20480, type=c\nstart=22528, size=26624, type=83\n");
      !r) {
    return std::unexpected(r.error());
  }
  const auto& fat = image.partitions[0];
  if (auto r = run_tool({"mkfs.vfat", "--offset", std::to_string(fat.start_sector), path.string(),
                         std::to_string(fat.sectors * kSector / 1024)});
      !r) {
    return std::unexpected(r.error());
  }
  const std::string target = path.string() + "@@" + std::to_string(fat.offset());
  for (const auto& f : files) {
    if (auto r = run_tool({"mcopy", "-i", target, (files_folder / f.name).string(), "::" + f.name}); !r) {
      return std::unexpected(r.error());
    }
  }
  for (const auto& f : files) {
    if (auto r = run_tool({"mdel", "-i", target, "::" + f.name}); !r) return std::unexpected(r.error());
  }
  return image;
}

// A 24 MiB image with a GPT: partition 1 (sectors 2048.., 4 MiB) left empty, partition 2
// ext4 (the rest) holding the planted files, deleted again.
inline std::expected<DiskImage, std::string> build_gpt_ext4_image(const fs::path& path,
                                                                   const std::vector<PlantedFile>& files,
                                                                   const fs::path& files_folder) {
  DiskImage image{path, "gpt", 24u << 20, {{2048, 8192, ""}, {10240, 38879, "ext4"}}, files};
  if (auto r = make_sparse(path, image.size_bytes); !r) return std::unexpected(r.error());
  if (auto r = run_tool({"sgdisk", "-o", "-n", "1:2048:+4M", "-t", "1:0700", "-n", "2:10240:0", "-t", "2:8300",
                         path.string()});
      !r) {
    return std::unexpected(r.error());
  }
  const auto& ext = image.partitions[1];
  if (auto r = run_tool({"mke2fs", "-q", "-F", "-t", "ext4", "-E", "offset=" + std::to_string(ext.offset()),
                         path.string(), std::to_string(ext.sectors * kSector / 1024) + "k"});
      !r) {
    return std::unexpected(r.error());
  }
  const std::string target = path.string() + "?offset=" + std::to_string(ext.offset());
  for (const auto& f : files) {
    if (auto r = run_tool({"debugfs", "-w", "-R", "write " + (files_folder / f.name).string() + " " + f.name, target});
        !r) {
      return std::unexpected(r.error());
    }
  }
  for (const auto& f : files) {
    if (auto r = run_tool({"debugfs", "-w", "-R", "rm " + f.name, target}); !r) return std::unexpected(r.error());
  }
  return image;
}

}  // namespace qrv_test::disk_images

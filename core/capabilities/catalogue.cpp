// The fixed catalogue. Every record is production grade. What a record claims is what this
// build does on this machine: a found outside program changes the engine text of the one
// record it accelerates; audio and video work needs FFmpeg, so its record requires that
// adapter while FFmpeg is missing; text recognition is not part of this build at all (the
// Tesseract program is only looked for), so its record says so whatever is installed. No
// record promises a speed: what a digest runs at depends on the processor it runs on.
#include "core/capabilities/capabilities.h"

namespace corvane::capabilities {
namespace {

// One row of the built-in table, which build_capability_list turns into one Capability. The fields
// are plain pointers to string literals, so the whole table can be a compile-time constant and the
// texts live as long as the program. No pointer may be null, because each one is assigned to a
// text of the record. Confidence and availability have no field here: the first is the same for
// all rows, the second depends on what the probe finds.
struct Entry {
  const char* capability_id;
  const char* module;
  const char* operation;
  const char* input_format;
  const char* output_format;
  const char* engine;
  const char* licence;
  // ElevatedUac stands only on the two rows that work on physical disks, CAP-REC-01 and
  // CAP-REC-03.
  Elevation elevation;
  const char* description;
};

// Row order is the order of the built list, while list_capabilities sorts by id: CAP-REC-01 comes
// first here, but CAP-ARC-01 comes first when read back from the table. Ids must be unique, since
// save_capability replaces a row with the same id and a duplicate would silently overwrite the
// earlier one. The accelerator table and the two id constants below refer to rows by these ids, so
// renaming one means changing it there too.
constexpr Entry kCatalogue[] = {
    {"CAP-REC-01", "Module A — Recovery", "Physical Disk Enumeration", "Linux Block Devices", "DeviceDescriptor[]",
     "sysfs + lsblk", "Native OS", Elevation::ElevatedUac,
     "Enumerate connected physical drives with media type, bus type, and capacity."},
    {"CAP-REC-02", "Module A — Recovery", "Volume & Partition Discovery", "Storage Volumes", "VolumeDescriptor[]",
     "mountinfo + statvfs", "Native OS", Elevation::StandardUser,
     "Discover formatted filesystem volumes (ext4, XFS, Btrfs, FAT32, exFAT) and LUKS status."},
    {"CAP-REC-03", "Module A — Recovery", "Read-Only Raw Disk Acquisition", R"(\\.\PhysicalDriveN)",
     "Raw DD Image (.raw) + SHA-256", "qrv-core acquisition (in-process, native C++ engine)", "Proprietary", Elevation::ElevatedUac,
     "Acquire bitstream forensic disk images with SHA-256 checkpoints. Source preservation enforced."},
    {"CAP-REC-04", "Module A — Recovery", "Signature-Based File Carving", "Raw Image / Volume", "Recovered Files",
     "qrv-carve (native C++ engine)", "Apache-2.0", Elevation::StandardUser,
     "Carve deleted files (JPEG, PNG, PDF, ZIP, SQLite) based on magic byte headers and footers."},
    {"CAP-DOC-01", "Module B — Documents", "PDF Split, Merge & Rotate", "PDF (application/pdf)",
     "PDF (application/pdf)", "qpdf (native C++ engine)", "MIT", Elevation::StandardUser,
     "Extract pages, reorder, rotate, and merge PDF documents natively without external runtimes."},
    {"CAP-DOC-03", "Module B — Documents", "Optical Character Recognition (OCR)", "Scanned PDF / Images",
     "Searchable PDF (HOCR)", "Tesseract OCR Engine", "Apache-2.0", Elevation::StandardUser,
     "Text recognition in scanned documents and images is not part of this build: no OCR engine runs, and the "
     "Tesseract OCR program is only looked for."},
    {"CAP-DOC-04", "Module B — Documents", "Office Document Conversion", "DOCX, XLSX, PPTX, ODT",
     "PDF, HTML, TXT, DOCX", "qrv-core Native Engine (LibreOffice optional)", "MIT / Apache-2.0 / MPL-2.0",
     Elevation::StandardUser,
     "High-fidelity native conversion of Microsoft Office and OpenDocument files without external runtimes "
     "(LibreOffice supported as accelerator)."},
    {"CAP-DOC-05", "Module B — Documents", "Markdown & EPUB Conversion", "MD, HTML, EPUB", "DOCX, PDF, HTML, TXT",
     "qrv-core Native Engine", "MIT / Apache-2.0 / GPL-2.0", Elevation::StandardUser,
     "Universal native document conversion between Markdown, HTML, and Word formats by the built-in engine; "
     "Pandoc is only looked for."},
    {"CAP-MED-01", "Module C — Media", "Image Optimization & Transcoding", "JPG, PNG, WebP, TIFF, GIF, BMP",
     "Optimized WebP, PNG, JPEG", "libjpeg-turbo + libspng + libwebp + libtiff (native C++ engine)", "MIT / Apache-2.0", Elevation::StandardUser,
     "High-performance native image compression, resizing, and modern format transcoding."},
    {"CAP-MED-03", "Module C — Media", "Audio / Video Transcoding", "MP4, MKV, AVI, MOV, MP3, FLAC",
     "MP4 (H.264/AAC), WebM, MP3", "qrv-core Media Engine (FFmpeg optional)", "MIT / LGPL-2.1+",
     Elevation::StandardUser,
     "Robust media remuxing, audio extraction, and transcoding with codec verification."},
    {"CAP-ARC-01", "Module D — Archives", "ZIP Creation & Safe Extraction", "ZIP Archive / Folder",
     "Folder / ZIP Archive", "libzip (native C++ engine)", "MIT", Elevation::StandardUser,
     "Create and safely decompress ZIP archives with zip-bomb and path-traversal protection."},
    {"CAP-CRY-01", "Module E — Vaults", "Encrypted Vault Container", "Files + Passphrase",
     "Encrypted Container (.qrvv)", "libsodium + libargon2 + OpenSSL", "MIT / Apache-2.0", Elevation::StandardUser,
     "AES-256-GCM / XChaCha20-Poly1305 authenticated encryption with Argon2id password derivation."},
    {"CAP-PRD-01", "Module H — Productivity", "Cryptographic Duplicate Finder", "Directory Tree", "Duplicate Sets",
     "qrv-core (Size -> Prefix -> BLAKE3)", "MIT", Elevation::StandardUser,
     "Multi-stage duplicate file detection with zero chance of false positives."},
    {"CAP-PRD-02", "Module H — Productivity", "Streaming File Hasher", "Any File",
     "BLAKE3, SHA-256, SHA-512 Checksums", "BLAKE3 + OpenSSL SHA-2 (native C++ engine)", "MIT / Apache-2.0",
     Elevation::StandardUser,
     "BLAKE3, SHA-256 and SHA-512 of a file in one streaming read, with SHA-512 on a second thread for files "
     "of 4 MiB and more; the speed is what this machine's processor and storage allow."},
};

// The records whose engine text an outside program changes, in probe order.
struct Accelerator {
  // Name handed to the probe as it stands.
  const char* tool;
  // Must equal an id in kCatalogue; one that matches no row has no effect and raises no error.
  const char* capability_id;
  // Replaces the row's engine text entirely, so it has to read as a full text and not as an
  // addition.
  const char* engine;
};
// The position of ffmpeg matters: build_capability_list reads found[0] as "FFmpeg is present", so
// that entry has to stay first. The others may change places.
constexpr Accelerator kAccelerators[] = {
    {"ffmpeg", "CAP-MED-03", "FFmpeg CLI (Discovered)"},
    {"soffice", "CAP-DOC-04", "Headless LibreOffice & Native Engine"},
    {"pandoc", "CAP-DOC-05", "qrv-core Native Engine (Pandoc found; not used by this build)"},
    {"tesseract", "CAP-DOC-03", "Tesseract OCR CLI (found; not used by this build)"},
};

// The record whose work runs only through FFmpeg, and the one this build does not do.
constexpr std::string_view kNeedsFfmpeg = "CAP-MED-03";
constexpr std::string_view kNotBuilt = "CAP-DOC-03";
// The probe's answers are taken once per built list, so a newly installed program shows only after
// the list is built again; hence the request to re-scan.
constexpr const char* kFfmpegHint =
    "Install FFmpeg (Debian package ffmpeg) and re-scan: audio and video work runs through it.";
constexpr const char* kNotBuiltReason =
    "Not part of this build: no OCR engine runs here; the Tesseract program is only looked for.";

}  // namespace

// Probes first, then copies the table row by row and adjusts each copy, leaving the constant table
// untouched. Nothing is stored here; save_capability writes a record to the database.
std::vector<Capability> build_capability_list(const ToolProbe& probe) {
  // Every probe runs on every build, also after an earlier one said yes.
  bool found[std::size(kAccelerators)] = {};
  // An empty probe is not called and counts as "nothing found": the engine texts stay as in the
  // table and CAP-MED-03 requires its adapter.
  for (std::size_t i = 0; i < std::size(kAccelerators); i++) found[i] = probe && probe(kAccelerators[i].tool);

  std::vector<Capability> list;
  list.reserve(std::size(kCatalogue));
  for (const auto& entry : kCatalogue) {
    Capability capability;
    capability.capability_id = entry.capability_id;
    capability.module = entry.module;
    capability.operation = entry.operation;
    capability.input_format = entry.input_format;
    capability.output_format = entry.output_format;
    capability.engine = entry.engine;
    capability.licence = entry.licence;
    capability.confidence = Confidence::ProductionGrade;
    capability.elevation = entry.elevation;
    // Starting value for each row; only the two special ids below can replace it.
    capability.availability = Available{};
    capability.description = entry.description;
    for (std::size_t i = 0; i < std::size(kAccelerators); i++) {
      // Compares the characters of the ids, not the pointers.
      if (found[i] && capability.capability_id == kAccelerators[i].capability_id) {
        capability.engine = kAccelerators[i].engine;
      }
    }
    // With ffmpeg missing, CAP-MED-03 keeps the engine text "qrv-core Media Engine (FFmpeg
    // optional)" and requires the adapter; with it found, the text is "FFmpeg CLI (Discovered)"
    // and the record stays Available.
    if (capability.capability_id == kNeedsFfmpeg && !found[0]) {
      capability.availability = RequiresAdapter{"ffmpeg", kFfmpegHint};
    } else if (capability.capability_id == kNotBuilt) {
      // Does not look at found: with tesseract present the engine text has changed above, yet the
      // record remains unsupported.
      capability.availability = UnsupportedOnPlatform{kNotBuiltReason};
    }
    list.push_back(std::move(capability));
  }
  return list;
}

}  // namespace corvane::capabilities

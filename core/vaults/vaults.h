// The vaults module: the cryptographic primitives shared by the vault container and by
// single-file encryption, and the single-file encryption engine itself.
//
// Primitives: the cipher identifier (`CipherKind`) with its names, the Argon2id cost record
// (`KdfParams`) and key derivation from a passphrase, random salts and nonces, authenticated
// encryption with associated data over whole buffers (`aead_encrypt` / `aead_decrypt`) and in
// a stream (`AeadSealer` / `AeadOpener`, which give byte for byte what the one-shot calls
// give), the 12-word BIP-39 recovery phrase and the key-encryption key derived from it, and
// lower-case hexadecimal text. The algorithms come from libraries: AES-256-GCM and
// PBKDF2-HMAC-SHA512 from OpenSSL, XChaCha20-Poly1305, random bytes and zeroing from libsodium,
// Argon2id (version 0x13, any number of lanes) from libargon2.
//
// Key hygiene: keys live in `SecretKey`, which overwrites itself with zeros when it goes away
// or is moved from; every buffer that held key material is wiped on success and failure alike.
// Passphrases and phrases are taken as the caller holds them and are never stored or logged.
//
// Single-file encryption (`encrypt_file_job`, `decrypt_file_job`) streams the file through a
// fixed number of 256 KiB chunks, so memory stays bounded whatever the file size, while the
// stored format is the one-piece format: a 66-byte header (the associated data), the 8-byte ciphertext length,
// the ciphertext and its 16-byte tag. Outputs are written to a temporary file beside the
// target and renamed over it only after success; a decrypted file appears at its path only
// after the tag has verified. A failure leaves nothing at the output path that was not there.
//
// Thread contract: every function is stateless apart from the process-wide libsodium
// initialisation (thread-safe, done on first use); any number of calls may run at once on
// different threads. A sealer or opener object belongs to one thread. The file jobs block on
// file I/O and on one Argon2id derivation; libargon2 may start `lanes` helper threads of its
// own for the derivation, and the file jobs a reader-cipher-writer pipeline (file_crypto.h),
// and each joins its threads before returning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace corvane::vaults {

// ---- Cipher identifier -------------------------------------------------------------------

// The cipher of a vault or encrypted file; the value is its header byte.
enum class CipherKind : std::uint8_t { Aes256Gcm = 1, XChaCha20Poly1305 = 2 };

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kNonceFieldBytes = 24;  // every header reserves 24 bytes

// "aes-256-gcm" or "xchacha20-poly1305".
std::string_view cipher_name(CipherKind cipher);
// 12 for AES-256-GCM, 24 for XChaCha20-Poly1305.
std::size_t nonce_length(CipherKind cipher);
// The whole name lower-cased (full Unicode lower-casing, not trimmed): "chacha20", "xchacha20"
// or "xchacha20-poly1305" give XChaCha20-Poly1305, every other text AES-256-GCM.
CipherKind cipher_id_from_name(std::string_view name);
// 1 or 2; any other byte fails with Crypto "Unknown cipher type identifier: {}".
CoreResult<CipherKind> cipher_from_id(std::uint8_t id);

// ---- Key material ------------------------------------------------------------------------

// A 32-byte key that wipes itself. Move-only; the moved-from key is left all zeros.
class SecretKey {
 public:
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& other) noexcept;
  SecretKey& operator=(SecretKey&& other) noexcept;
  ~SecretKey();

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::span<const std::uint8_t, kKeyBytes> bytes() const { return bytes_; }
  // Copies 32 bytes in (for a key opened from an envelope); the caller wipes its buffer.
  static SecretKey from_bytes(std::span<const std::uint8_t, kKeyBytes> bytes);

 private:
  std::array<std::uint8_t, kKeyBytes> bytes_{};
};

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

// ---- Random material ---------------------------------------------------------------------

std::array<std::uint8_t, kSaltBytes> random_salt();
// 12 random bytes for AES-256-GCM, 24 for XChaCha20-Poly1305.
std::vector<std::uint8_t> random_nonce(CipherKind cipher);

// ---- Key derivation ----------------------------------------------------------------------

// The Argon2id costs as stored in headers (three little-endian u32 in this order).
struct KdfParams {
  std::uint32_t memory_kib = 65536;
  std::uint32_t iterations = 3;
  std::uint32_t lanes = 4;
};
// What every writer stores.
inline constexpr KdfParams kWrittenKdfParams{65536, 3, 4};
// Upper bounds on costs read from a header, so that a hostile file cannot ask for terabytes
// of memory or endless passes. The written values sit well inside them.
#if defined(QRV_FUZZ_KDF_CAPS)
// Only the fuzz target's own copy of the primitives is built with this: tiny caps keep every
// input's derivation at microseconds. The shipped program never defines it.
inline constexpr std::uint32_t kMaxMemoryKib = 64;
inline constexpr std::uint32_t kMaxIterations = 2;
inline constexpr std::uint32_t kMaxLanes = 4;
#else
inline constexpr std::uint32_t kMaxMemoryKib = 1048576;  // 1 GiB
inline constexpr std::uint32_t kMaxIterations = 64;
inline constexpr std::uint32_t kMaxLanes = 64;
#endif

// Argon2id, version 0x13, no secret and no associated data, 32 bytes out. Checks, in order:
// empty passphrase (zero bytes; blanks are accepted) "Passphrase cannot be empty"; then
// "Invalid Argon2 parameters: " + "memory cost is too small" (below 8 or below 8 x lanes),
// "time cost is too small" (0), "too many threads" (above 2^24 - 1), "not enough threads" (0);
// then the caps: "memory cost is too large", "time cost is too large", "too many threads".
// All Crypto errors; a library failure is Crypto "Argon2 key derivation error: {}".
CoreResult<SecretKey> derive_key_argon2(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                        const KdfParams& params);
// The parameter checks of derive_key_argon2 alone: the reason text, or nothing when the costs
// are acceptable.
std::optional<std::string_view> kdf_params_fault(const KdfParams& params);

// ---- Authenticated encryption ------------------------------------------------------------

// Seals `plaintext`: ciphertext followed by the 16-byte tag. Crypto errors: the nonce-length
// texts ("AES-256-GCM expects a 12-byte nonce, got {} bytes", "XChaCha20-Poly1305 expects a
// 24-byte nonce, got {} bytes") and "AES-GCM encryption failed: {}" / "XChaCha20 encryption
// failed: {}" for a message beyond the cipher's limit.
CoreResult<std::vector<std::uint8_t>> aead_encrypt(CipherKind cipher, const SecretKey& key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t> associated_data);
// Opens sealed bytes. The nonce-length texts as above; every other failure (wrong key, any
// changed bit, input shorter than a tag) is AuthenticationFailed kAuthenticationFailedText.
// The caller wipes the result when it is key material.
CoreResult<std::vector<std::uint8_t>> aead_decrypt(CipherKind cipher, const SecretKey& key,
                                                   std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> sealed,
                                                   std::span<const std::uint8_t> associated_data);

inline constexpr std::string_view kAuthenticationFailedText =
    "Authentication tag verification failed: corrupted ciphertext, tampered data, or incorrect passphrase.";

// The largest message each cipher may seal: AES-GCM 2^36 - 32 bytes (OpenSSL's limit);
// XChaCha20-Poly1305 libsodium's limit (its block counter carries into the zero nonce word, so
// it is bounded only by the size type).
std::uint64_t max_message_bytes(CipherKind cipher);

class AeadStreamState;

// Sealing in pieces: update() any number of times, then finish() for the tag. The ciphertext
// plus the tag equal aead_encrypt of the concatenated pieces with the same inputs.
class AeadSealer {
 public:
  // Nonce-length errors as aead_encrypt.
  static CoreResult<AeadSealer> start(CipherKind cipher, const SecretKey& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> associated_data);
  AeadSealer(AeadSealer&&) noexcept;
  AeadSealer& operator=(AeadSealer&&) noexcept;
  ~AeadSealer();
  // Encrypts `input` into `output` (same length). Fails with the encryption-failed text once
  // the total passes the cipher's limit.
  CoreResult<void> update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  CoreResult<std::array<std::uint8_t, kTagBytes>> finish();

 private:
  explicit AeadSealer(std::unique_ptr<AeadStreamState> state);
  std::unique_ptr<AeadStreamState> state_;
};

// Opening in pieces. update() hands out plaintext that is NOT yet authenticated: it must not
// be shown or kept until finish() has verified the tag.
class AeadOpener {
 public:
  static CoreResult<AeadOpener> start(CipherKind cipher, const SecretKey& key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> associated_data);
  AeadOpener(AeadOpener&&) noexcept;
  AeadOpener& operator=(AeadOpener&&) noexcept;
  ~AeadOpener();
  CoreResult<void> update(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  // AuthenticationFailed kAuthenticationFailedText when the tag does not match.
  CoreResult<void> finish(std::span<const std::uint8_t, kTagBytes> tag);

 private:
  explicit AeadOpener(std::unique_ptr<AeadStreamState> state);
  std::unique_ptr<AeadStreamState> state_;
};

// ---- Recovery phrase ---------------------------------------------------------------------

// 12 lower-case English BIP-39 words joined by single blanks, from 16 random bytes of entropy
// (wiped afterwards). Crypto "BIP-39 mnemonic generation error: {}" on failure.
CoreResult<std::string> new_recovery_phrase();
// The BIP-39 mnemonic of 16, 20, 24, 28 or 32 bytes of entropy (for the phrase above and tests).
CoreResult<std::string> mnemonic_from_entropy(std::span<const std::uint8_t> entropy);
// The key-encryption key of a phrase: trimmed of Unicode white space, split at runs of it,
// 12/15/18/21/24 words of the English list (exact, lower case) with a matching checksum;
// then the first 32 bytes of the BIP-39 seed (PBKDF2-HMAC-SHA512 of the words joined by single
// blanks, salt "mnemonic", 2048 rounds). AuthenticationFailed "Invalid BIP-39 recovery phrase: {}".
CoreResult<SecretKey> recovery_key_from_phrase(std::string_view phrase);
// The whole 64-byte seed with the empty BIP-39 passphrase (tests compare it with published
// vectors). Errors as recovery_key_from_phrase. The caller wipes it.
CoreResult<std::array<std::uint8_t, 64>> bip39_seed_from_phrase(std::string_view phrase);

// ---- Hexadecimal text --------------------------------------------------------------------

std::string hex_encode(std::span<const std::uint8_t> bytes);

// ---- Single-file encryption --------------------------------------------------------------

struct FileEncryptOptions {
  std::string source_path;
  std::string output_path;
  std::string passphrase;
  std::string cipher = "aes-256-gcm";
};

struct FileDecryptOptions {
  std::string source_path;
  std::string output_path;
  std::string passphrase;
};

struct FileCryptoReport {
  bool success = true;
  std::string message;
  std::string output_path;
  std::uint64_t input_size = 0;
  std::uint64_t output_size = 0;
  std::uint64_t duration_ms = 0;
};

// Layout of an encrypted file.
inline constexpr std::string_view kFileMagic = "QRV_FILE_ENC";
inline constexpr std::uint8_t kFileFormatVersion = 1;
inline constexpr std::size_t kFileHeaderBytes = 66;  // the associated data
inline constexpr std::size_t kFileLengthOffset = 66;
inline constexpr std::size_t kFileCiphertextOffset = 74;

// Reads the source, derives a key from the passphrase (written costs 65536/3/4), seals the file
// with the cipher named by `cipher` and writes header, length and ciphertext through a
// temporary file renamed over `output_path`. Errors in the order checked: Io "Failed to open
// source file: {}" and "Failed to create output file: {}" with "Invalid argument (os error 22)"
// for a path holding a NUL byte; NotFound "Source file does not exist: {}"; SecurityValidation "Source file and output destination cannot be the
// same path."; Crypto "Passphrase cannot be empty" (blank after trimming); Io "Failed to create
// parent dir: {}", "Failed to open source file: {}", "Failed to read source file: {}",
// "Failed to create output file: {}", "Failed to write header: {}", "Failed to write
// ciphertext length: {}", "Failed to write ciphertext: {}"; the derivation's and sealing's.
CoreResult<FileCryptoReport> encrypt_file_job(const FileEncryptOptions& options);

// Reads and checks the header, derives the key from the passphrase exactly as given and the
// header's costs, opens the ciphertext into a temporary file and renames it over
// `output_path` only after the tag verified. Errors: Io "Failed to open file: {}" and "Failed to
// create output file: {}" with "Invalid argument (os error 22)" for a path holding a NUL byte;
// NotFound "Encrypted file not found: {}";
// SecurityValidation "Source and output destination cannot be the same path."; Io "Failed to
// create parent dir: {}", "Failed to open file: {}"; Crypto "Failed to read magic: {}",
// "Invalid encrypted file header or unsupported format", "Unknown cipher type identifier: {}";
// Io "Read error: {}" (a short file or a length beyond its end); the derivation's errors;
// AuthenticationFailed kAuthenticationFailedText; Io "Failed to create output file: {}",
// "Failed to write decrypted file: {}".
CoreResult<FileCryptoReport> decrypt_file_job(const FileDecryptOptions& options);

// ---- Vault records -----------------------------------------------------------------------
// The argument and result records of the vault commands (their JSON forms are in
// core/records/vault_records.h).

struct VaultCreateOptions {
  std::vector<std::string> source_paths;
  std::string output_vault_path;
  std::string passphrase;
  std::string cipher = "aes-256-gcm";
  bool generate_recovery_phrase = false;
};

struct VaultCreateReport {
  bool success = true;
  std::string vault_path;
  std::uint64_t total_files = 0;
  std::uint64_t plaintext_bytes = 0;
  std::uint64_t vault_size_bytes = 0;
  std::optional<std::string> bip39_recovery_phrase;  // only ever in the answer, never audited
  std::uint64_t duration_ms = 0;
};

struct VaultUnlockOptions {
  std::string vault_path;
  std::string destination_dir;
  std::string passphrase_or_recovery_phrase;
};

struct VaultUnlockReport {
  bool success = true;
  std::string message;
  std::string output_dir;
  std::uint64_t extracted_files_count = 0;
  std::uint64_t total_bytes_extracted = 0;
  std::uint64_t duration_ms = 0;
};

struct VaultFileEntry {
  std::string relative_path;
  std::uint64_t file_size = 0;
  bool is_file = true;
};

struct VaultInspection {
  std::string vault_path;
  std::uint8_t version = 1;
  std::string cipher;
  std::uint32_t argon2_memory_kib = 0;
  std::uint32_t argon2_iterations = 0;
  std::string salt_hex;
  std::uint64_t total_vault_bytes = 0;
  bool is_unlocked = false;
  std::optional<std::vector<VaultFileEntry>> files;
  std::optional<std::uint64_t> total_files;
  std::optional<std::uint64_t> total_plaintext_bytes;
};

// ---- Vault container ---------------------------------------------------------------------
//
// Vault file, all integers little-endian:
//   0  "QRV_VAULT"   9  version 1   10  cipher byte   11/15/19  memory_kib, iterations, lanes
//   23  salt (16)    39  nonce field (24: the nonce, zero-padded)   63  recovery flag
//   64  recovery envelope, only when the flag is 1: filler (16), envelope nonce field (24: a
//       12-byte AES-256-GCM nonce and 12 zeros), L (u32, written 48), the data key sealed
//       with AES-256-GCM under the phrase's key-encryption key (L bytes)
//   then the payload length (u64) and the payload: the ZIP archive sealed with the vault's
//   cipher under the data key, with every header byte before the length as associated data.
// Without an envelope the header is 64 bytes, with one 156.
//
// Size cap: the archive is built and opened in memory, so a vault holds at most
// kMaxVaultPayloadBytes (1 GiB). Creation refuses sources whose files add up to more before
// reading any of them, and an archive that ends up larger before writing anything; opening
// refuses a payload (or envelope) length above the cap before reading it. Peak memory is
// about one copy of the archive: creation seals the archive straight from libzip's buffer into
// the output, and opening decrypts the payload from the file straight into one buffer.
//
// Outputs: the vault file is written to a temporary file renamed over the target only when
// complete; unlocked files are placed through the entry-path sandbox and written below the
// destination without following any link there, each renamed into place when complete. The
// payload is parsed only after its tag has verified, so no unauthenticated byte is written.
//
// Folder walks follow links to folders and skip, without a message, a folder that is already
// on the current walk path (a link back to an ancestor), so a cycle cannot make a walk endless.

inline constexpr std::string_view kVaultMagic = "QRV_VAULT";
inline constexpr std::uint8_t kVaultFormatVersion = 1;
inline constexpr std::size_t kVaultHeaderBytes = 64;               // without an envelope
inline constexpr std::size_t kRecoveryEnvelopeBytes = 16 + 24 + 4 + 48;
// The associated data of every recovery envelope: marks the sealed bytes as a vault's
// recovery envelope. Part of the format: never change it.
inline constexpr std::string_view kRecoveryEnvelopeAad = "QRV_VAULT_RECOVERY_V1";
static_assert(kRecoveryEnvelopeAad.size() == 21);
inline constexpr std::uint64_t kMaxVaultPayloadBytes = 1073741824;  // 1 GiB

// Bytes that are overwritten with zeros when they go away (opened vault payloads). Move-only.
class PlainBuffer {
 public:
  PlainBuffer() = default;
  explicit PlainBuffer(std::size_t size) : bytes_(size) {}
  PlainBuffer(PlainBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  PlainBuffer& operator=(PlainBuffer&& other) noexcept;
  PlainBuffer(const PlainBuffer&) = delete;
  PlainBuffer& operator=(const PlainBuffer&) = delete;
  ~PlainBuffer() { wipe(bytes_); }
  std::span<std::uint8_t> span() { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Packs the sources into an in-memory ZIP archive (one deflated entry per file, no folder
// entries, no ZIP64), seals it under a key derived from the passphrase (written costs
// 65536/3/4), adds a recovery envelope when asked, and writes the vault through a temporary
// file renamed over `output_vault_path`. Errors in the order met: Crypto "At least one source
// file or directory is required", "Vault passphrase cannot be empty" (blank after trimming;
// the key uses the text as sent); Io "Failed to open source file '{}': {}" (a source) and
// "Failed to create vault file: {}" (the output) with "Invalid argument (os error 22)" for a
// path holding a NUL byte; Io "Failed to create destination dir: {}"; per source
// NotFound "Source path does not exist: {}", Crypto "Invalid filename: {}", Io "Failed to
// open source file '{}': {}", "Failed to read source file '{}': {}", "Failed to read file:
// {}", Archive "Failed to add file to archive: {}" (a duplicate name included), Io "Failed to
// write content to archive: {}" / "Failed to write file to archive: {}" (a file above
// 4294967295 bytes), the walk's errors; SecurityValidation "Vault contents are too large: ..."
// above the cap; Archive "Failed to finalize archive: {}"; the primitives' errors; Io "Failed
// to create vault file: {}", "Failed to write vault header: {}", "Failed to write vault
// length: {}", "Failed to write vault ciphertext: {}". On failure nothing is written at the
// output path (only its parent folders stay).
CoreResult<VaultCreateReport> create_vault_job(const VaultCreateOptions& options);

// One file to pack: its path and its entry name.
struct VaultSource {
  std::string path;
  std::string entry_name;
};
// Appends every regular file below `folder` (links followed, listing order, cycles skipped)
// with its name relative to `base` ("/" separators, lossy UTF-8). Io "Failed to read dir {}:
// {}", "Directory entry error: {}", "Strip prefix error: {}". Not a folder: nothing.
CoreResult<void> collect_vault_sources(const std::string& folder, const std::string& base,
                                       std::vector<VaultSource>& list);

struct OpenedVault {
  PlainBuffer archive;  // the authenticated ZIP archive
  CipherKind cipher = CipherKind::Aes256Gcm;
};

// Reads the header of the open vault `fd` from its first byte and opens the payload: a secret
// of exactly 12 or 24 words is first tried, silently, as the recovery phrase when the vault
// has an envelope; otherwise, or when that fails, the text exactly as given is the passphrase.
// Errors: Crypto "Failed to read vault magic: {}", "Invalid vault container header", the
// cipher byte's; Io "Read error: {}" (a short file, or a length beyond its end, refused before
// anything is reserved); SecurityValidation "Vault payload is too large: ..." above the cap;
// the derivation's (caps included); AuthenticationFailed kAuthenticationFailedText.
CoreResult<OpenedVault> open_vault_container(int fd, std::string_view secret);

// The header summary and, when `secret` is present and not blank, the file list. Io "Failed to
// open vault file: Invalid argument (os error 22)" for a path holding a NUL byte; NotFound
// "Vault file not found: {}"; Io "Failed to open vault file: {}"; Crypto "Failed to read vault
// magic: {}", "Invalid vault container header or unsupported version"; Io "Failed to read
// cipher byte: {}", "Failed to read KDF params: {}", "Failed to read salt: {}", "Failed to
// read nonce: {}", "Failed to read recovery flag: {}"; open_vault_container's errors; Archive
// "Corrupted decrypted vault payload: {}", "Archive entry read error: {}". Changes nothing.
CoreResult<VaultInspection> inspect_vault_job(const std::string& vault_path, const std::optional<std::string>& secret);

// Opens the vault and extracts every entry below `destination_dir` (created first, kept on
// failure). Io "Failed to open vault file: Invalid argument (os error 22)" for a vault path
// holding a NUL byte; NotFound "Vault file not found: {}"; Io "Failed to create destination dir:
// {}" (also for a destination holding a NUL byte),
// "Failed to open vault file: {}"; open_vault_container's errors; Archive "Invalid decrypted
// zip archive: {}", "Failed to read archive entry: {}"; the sandbox's SecurityValidation;
// Io "Failed to create directory: {}", "Failed to create parent dir: {}", "Failed to create
// extracted file: {}", "Failed to write extracted file: {}". Stops at the first failure;
// what was extracted before it stays.
//
// `effects`, when given, is filled as the run goes with what it changed below the destination
// (paths relative to it, "/" between parts), so that a failed run can say what it left.
struct VaultUnlockEffects {
  bool destination_created = false;          // the destination (or a folder above it) was made
  std::vector<std::string> folders_created;  // below the destination, outermost first
  std::vector<std::string> files_written;    // placed where nothing was
  std::vector<std::string> files_replaced;   // placed over what was there
};
CoreResult<VaultUnlockReport> unlock_vault_job(const VaultUnlockOptions& options,
                                               VaultUnlockEffects* effects = nullptr);

// Whether two path texts are the same path component by component: "/" and "\" are the same
// separator; repeated and trailing separators and "." components other than a leading one do
// not count; nothing is resolved on disk.
bool same_path_text(std::string_view a, std::string_view b);

}  // namespace corvane::vaults

// CoreError: the one error type of the core library. Every core operation returns
// std::expected<T, CoreError>. The error leaves the back end only as its display text
// (`message()`); `debug()` is the one-line developer form used in fatal start-up messages.
// The variant set and each display template are fixed: they are what the page shows.
//
// Thread contract: a value type; an error is moved to its caller and never shared.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace corvane {

class CoreError {
 public:
  enum class Kind : std::uint8_t {
    Database,
    NotFound,
    PreflightFailed,
    CapabilityUnavailable,
    SameDeviceForbidden,
    PathTraversalDetected,
    ZipBombDetected,
    Archive,
    SecurityValidation,
    InvalidStateTransition,
    JobCancelled,
    Io,
    Serialization,
    ElevationRequired,
    AuthenticationFailed,
    HardwareFault,
    Document,
    Media,
    Crypto,
    Validation,
    Other,
  };

  // One-text variants.
  static CoreError Database(std::string text) { return {Kind::Database, std::move(text)}; }
  static CoreError NotFound(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static CoreError PreflightFailed(std::string text) { return {Kind::PreflightFailed, std::move(text)}; }
  static CoreError PathTraversalDetected(std::string text) { return {Kind::PathTraversalDetected, std::move(text)}; }
  static CoreError Archive(std::string text) { return {Kind::Archive, std::move(text)}; }
  static CoreError SecurityValidation(std::string text) { return {Kind::SecurityValidation, std::move(text)}; }
  static CoreError JobCancelled(std::string text) { return {Kind::JobCancelled, std::move(text)}; }
  static CoreError Io(std::string text) { return {Kind::Io, std::move(text)}; }
  static CoreError Serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static CoreError ElevationRequired(std::string text) { return {Kind::ElevationRequired, std::move(text)}; }
  static CoreError AuthenticationFailed(std::string text) { return {Kind::AuthenticationFailed, std::move(text)}; }
  static CoreError HardwareFault(std::string text) { return {Kind::HardwareFault, std::move(text)}; }
  static CoreError Document(std::string text) { return {Kind::Document, std::move(text)}; }
  static CoreError Media(std::string text) { return {Kind::Media, std::move(text)}; }
  static CoreError Crypto(std::string text) { return {Kind::Crypto, std::move(text)}; }
  static CoreError Validation(std::string text) { return {Kind::Validation, std::move(text)}; }
  static CoreError Other(std::string text) { return {Kind::Other, std::move(text)}; }

  // Variants with named fields.
  static CoreError CapabilityUnavailable(std::string capability_id, std::string reason);
  static CoreError SameDeviceForbidden(std::string source_device, std::string destination_device);
  static CoreError ZipBombDetected(double ratio, double max_ratio);
  static CoreError InvalidStateTransition(std::string from, std::string to);

  // An operating-system error: "I/O error: <strerror text> (os error N)".
  static CoreError from_io_error(std::error_code code);
  static CoreError from_errno(int error_number);
  // The same after the failed step's own words: from_errno(ENOSPC, "Failed to write report: ")
  // is "I/O error: Failed to write report: No space left on device (os error 28)".
  static CoreError from_errno(int error_number, std::string_view step);

  Kind kind() const { return kind_; }
  // The variant's own text (first text field for the named-field variants).
  const std::string& text() const { return first_; }
  const std::string& second_text() const { return second_; }
  double ratio() const { return ratio_; }
  double max_ratio() const { return max_ratio_; }

  std::string message() const;  // display text
  std::string debug() const;    // Database("..."), ZipBombDetected { ratio: 2.0, max_ratio: 1.0 }

 private:
  CoreError(Kind kind, std::string first, std::string second = {}) : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

  Kind kind_;
  std::string first_;
  std::string second_;
  double ratio_ = 0;
  double max_ratio_ = 0;
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

// Codes the file layer's output guard answers beside the system's errno values (above every
// errno the kernel uses, so no system call ever sets them): an output that is one of the
// command's own sources, and an output node that is not a regular file (a device node, FIFO
// or socket, or a link to one of these).
inline constexpr int kOutputIsSource = 0x4001;
inline constexpr int kOutputNotRegularFile = 0x4002;

// The display text of an operating-system error code: "No such file or directory (os error 2)";
// the guard's two codes read "the output is one of the source files" and "not a regular file".
std::string os_error_text(int error_number);
// The same for an error code of the system or generic category; any other code's own message.
std::string os_error_text(const std::error_code& code);

}  // namespace corvane

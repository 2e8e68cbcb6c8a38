/*
 * Builds errors and turns them into text. The factories store a kind with up to two strings or two
 * numbers, and the system-error factories first put the code into words through os_error_text and
 * store the result as an Io error. Nothing is formatted for display until message() or debug() is
 * called; both switch on the kind, treat the variants with several fields themselves and leave the
 * others to a shared default. A new kind therefore needs an entry in both lookup functions, and
 * its own case wherever the default form does not fit.
 */
#include "core/error/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace corvane {
namespace {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The return after it serves only values outside the enum.
std::string_view kind_name(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Database: return "Database";
    case CoreError::Kind::NotFound: return "NotFound";
    case CoreError::Kind::PreflightFailed: return "PreflightFailed";
    case CoreError::Kind::CapabilityUnavailable: return "CapabilityUnavailable";
    case CoreError::Kind::SameDeviceForbidden: return "SameDeviceForbidden";
    case CoreError::Kind::PathTraversalDetected: return "PathTraversalDetected";
    case CoreError::Kind::ZipBombDetected: return "ZipBombDetected";
    case CoreError::Kind::Archive: return "Archive";
    case CoreError::Kind::SecurityValidation: return "SecurityValidation";
    case CoreError::Kind::InvalidStateTransition: return "InvalidStateTransition";
    case CoreError::Kind::JobCancelled: return "JobCancelled";
    case CoreError::Kind::Io: return "Io";
    case CoreError::Kind::Serialization: return "Serialization";
    case CoreError::Kind::ElevationRequired: return "ElevationRequired";
    case CoreError::Kind::AuthenticationFailed: return "AuthenticationFailed";
    case CoreError::Kind::HardwareFault: return "HardwareFault";
    case CoreError::Kind::Document: return "Document";
    case CoreError::Kind::Media: return "Media";
    case CoreError::Kind::Crypto: return "Crypto";
    case CoreError::Kind::Validation: return "Validation";
    case CoreError::Kind::Other: return "Other";
  }
  return "Other";
}

// Prefix of the one-text variants' display texts.
std::string_view one_text_prefix(CoreError::Kind kind) {
  switch (kind) {
    case CoreError::Kind::Database: return "Database error: ";
    case CoreError::Kind::NotFound: return "Resource not found: ";
    case CoreError::Kind::PreflightFailed: return "Preflight check failed: ";
    case CoreError::Kind::PathTraversalDetected: return "Path traversal detected: ";
    case CoreError::Kind::Archive: return "Archive error: ";
    case CoreError::Kind::SecurityValidation: return "Security validation failed: ";
    case CoreError::Kind::Io: return "I/O error: ";
    case CoreError::Kind::Serialization: return "Serialization error: ";
    case CoreError::Kind::ElevationRequired: return "Administrative elevation (UAC) required: ";
    case CoreError::Kind::AuthenticationFailed: return "Authentication or cryptographic verification failed: ";
    case CoreError::Kind::HardwareFault: return "Suspected hardware read failure on device: ";
    case CoreError::Kind::Document: return "Document processing error: ";
    case CoreError::Kind::Media: return "Media processing error: ";
    case CoreError::Kind::Crypto: return "Cryptographic error: ";
    case CoreError::Kind::Validation: return "Validation error: ";
    case CoreError::Kind::Other: return "General error: ";
    // Reached by the kinds whose sentence message() builds itself, JobCancelled among them.
    default: return "";
  }
}

// A text as a double-quoted literal with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes of 0x80 and above do not turn negative and pass for control
  // characters; UTF-8 text goes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Shortest round-trip digits with at least one fractional digit; exponent form (1e16, 1e-5)
// at magnitudes of 1e16 and above or below 1e-4.
std::string debug_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is answered here because its magnitude is below 1e-4 and would otherwise take the
  // exponent form; signbit is needed because -0.0 < 0 is false.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. It
  // writes no terminating NUL, so the string is built from `end`.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, end);
  const bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  const auto e_pos = sci.find('e');
  // Takes the number apart into bare digits and a decimal exponent: 1234.5 arrives as "1.2345e+03"
  // and becomes "12345" and 3. The sign was removed before, so the first digit is always at
  // position 0.
  std::string digits = sci.substr(0, e_pos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e_pos + 1));
  std::string out = negative ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
    return out;
  }
  if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3, so 3 - 1 = 2 zeros follow the point before the
    // digits.
    out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // The exponent gives the number of digits before the point. For 2000 the digits are "2" and
    // int_len is 4, so three zeros and ".0" are added; for 1234.5 the point goes in after the
    // fourth digit.
    const auto int_len = static_cast<std::size_t>(exponent + 1);
    if (digits.size() <= int_len) {
      out += digits + std::string(int_len - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  }
  return out;
}

}  // namespace

// Both arguments are strings and are told apart only by position, so swapping them compiles and
// gives a wrong sentence. The same holds for the other two-string factories.
CoreError CoreError::CapabilityUnavailable(std::string capability_id, std::string reason) {
  return {Kind::CapabilityUnavailable, std::move(capability_id), std::move(reason)};
}

CoreError CoreError::SameDeviceForbidden(std::string source_device, std::string destination_device) {
  return {Kind::SameDeviceForbidden, std::move(source_device), std::move(destination_device)};
}

// The constructor takes texts only, so the numbers are set afterwards. Both texts stay empty, and
// text() returns an empty string for this kind.
CoreError CoreError::ZipBombDetected(double ratio, double max_ratio) {
  CoreError error{Kind::ZipBombDetected, {}};
  error.ratio_ = ratio;
  error.max_ratio_ = max_ratio;
  return error;
}

CoreError CoreError::InvalidStateTransition(std::string from, std::string to) {
  return {Kind::InvalidStateTransition, std::move(from), std::move(to)};
}

std::string os_error_text(int error_number) {
  // The guard's codes are tested first because strerror has no words for them.
  if (error_number == kOutputIsSource) return "the output is one of the source files";
  if (error_number == kOutputNotRegularFile) return "not a regular file";
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

std::string os_error_text(const std::error_code& code) {
  // Only in these two categories is the value looked up as an errno; in another category the same
  // number can mean something else.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return os_error_text(code.value());
  }
  return code.message();
}

CoreError CoreError::from_io_error(std::error_code code) { return Io(os_error_text(code)); }

CoreError CoreError::from_errno(int error_number) { return Io(os_error_text(error_number)); }

CoreError CoreError::from_errno(int error_number, std::string_view step) {
  // The step's words become part of the stored text, so text() returns them too, without the "I/O
  // error: " prefix that message() adds.
  return Io(std::string(step) + os_error_text(error_number));
}

std::string CoreError::message() const {
  switch (kind_) {
    case Kind::CapabilityUnavailable:
      return "Capability '" + first_ + "' is unavailable: " + second_;
    case Kind::SameDeviceForbidden:
      return "Recovery source and destination cannot be the same physical device: source=" + first_ +
             ", dest=" + second_;
    case Kind::ZipBombDetected:
      // Rounded to one decimal for display, so 150.26 shows as 150.3; debug() prints the digits in
      // full.
      return fmt::format("Archive bomb ratio exceeded: ratio {:.1f} > max {:.1f}", ratio_, max_ratio_);
    case Kind::InvalidStateTransition:
      return "Invalid job state transition from '" + first_ + "' to '" + second_ + "'";
    case Kind::JobCancelled:
      return "Job '" + first_ + "' was cancelled by operator";
    default:
      return std::string(one_text_prefix(kind_)) + first_;
  }
}

// Texts are quoted and escaped here, so a line break within one cannot split the output.
// JobCancelled has no case of its own, unlike in message(), and comes out as JobCancelled("...").
std::string CoreError::debug() const {
  const std::string name(kind_name(kind_));
  switch (kind_) {
    case Kind::CapabilityUnavailable:
      return name + " { capability_id: " + debug_quote(first_) + ", reason: " + debug_quote(second_) + " }";
    case Kind::SameDeviceForbidden:
      return name + " { source_device: " + debug_quote(first_) + ", destination_device: " + debug_quote(second_) + " }";
    case Kind::ZipBombDetected:
      return name + " { ratio: " + debug_float(ratio_) + ", max_ratio: " + debug_float(max_ratio_) + " }";
    case Kind::InvalidStateTransition:
      return name + " { from: " + debug_quote(first_) + ", to: " + debug_quote(second_) + " }";
    default:
      return name + "(" + debug_quote(first_) + ")";
  }
}

}  // namespace corvane

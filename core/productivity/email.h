// E-mail file inspection: a quick summary of one message saved as text (sender, recipients,
// subject, date, the number of header lines, the start of the body and the attachments the
// body announces). It is a line scanner, not a MIME parser: headers are not unfolded, encoded
// words, quoted-printable and Base64 are not decoded, and attachment sizes are not known
// (always 0). A header field is recognised only by its name at the very start of a line,
// ignoring letter case; the body's "content-type:" and "filename=" keys are found anywhere in
// a line. Nothing is stored.
//
// Thread contract: a stateless function; it may run on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace corvane::productivity {

struct EmailAttachment {
  std::string filename;
  std::string content_type;  // the body's content type in force where the name was announced
  std::uint64_t size_bytes = 0;
  bool operator==(const EmailAttachment&) const = default;
};

struct EmailInspection {
  std::string file_path;
  std::string from;  // empty when no From line was seen
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::optional<std::string> date;  // absent when no Date line was seen; may be empty
  std::uint64_t headers_count = 0;  // lines of the header block, which ends at the first blank line
  std::string body_snippet;         // at most 2000 characters
  std::vector<EmailAttachment> attachments;
};

// Scans the file at `path` (opened without blocking; it must be a regular file).
// NotFound "Email file not found: <path>" when its metadata cannot be read; Io when it cannot
// be opened or read, and "stream did not contain valid UTF-8" for a line that is not UTF-8
// (a binary file, or an 8-bit message in a legacy code page). No partial result.
CoreResult<EmailInspection> inspect_email_file_job(const std::string& path);

}  // namespace corvane::productivity

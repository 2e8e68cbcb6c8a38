// E-mail file inspection: a quick summary of one message saved as text (sender, recipients,
// subject, date, the number of header lines, the start of the body and the attachments the
// body announces). It is a line scanner, not a full MIME parser: header fields are
// recognised only by their names at the very start of a line, ignoring letter case, and are
// unfolded, their encoded words decoded; the body's "content-type:" and "filename" keys are
// found anywhere in a line, and a body part's own header block gives its attachment name
// (RFC 2231 and encoded-word forms decoded). The snippet shows a text part decoded from its
// quoted-printable or Base64 form and its charset. Bytes that are not UTF-8 are read in the
// charset declared for them, else shown as U+FFFD. Attachment sizes are never measured:
// `size_bytes` is always 0, which means unknown. Nothing is stored.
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
  std::uint64_t size_bytes = 0;  // never measured: 0 means unknown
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
// be opened or read, and "stream did not contain valid UTF-8" for a binary file (one that
// holds a NUL byte). No partial result. A line is looked at in its first MiB; what follows
// in a longer line is read past.
CoreResult<EmailInspection> inspect_email_file_job(const std::string& path);

}  // namespace corvane::productivity

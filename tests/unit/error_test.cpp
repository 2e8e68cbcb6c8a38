/*
 * Pins the two texts a CoreError can give: the display text from message() and the developer's
 * form from debug(). Errors are built through their named factories and compared with literal
 * strings, so a change in wording, quoting or number format shows up here. The last test builds an
 * error from an errno value and one from a std::error_code and expects the same text from both.
 * The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/error/error.h"

using corvane::CoreError;

namespace {

struct DisplayCase {
  CoreError error;
  const char* expected;
};

TEST(CoreErrorTest, DisplayTextsOfEveryVariant) {
  // Ratios are printed with one decimal: 12.345 becomes 12.3 and the whole limit 10 becomes 10.0.
  // A cancelled job's text lands inside the quotes, where the sentence names the job.
  const DisplayCase cases[] = {
      {CoreError::Database("Failed to insert job: disk I/O error"), "Database error: Failed to insert job: disk I/O error"},
      {CoreError::NotFound("Job 'x' not found"), "Resource not found: Job 'x' not found"},
      {CoreError::PreflightFailed("t"), "Preflight check failed: t"},
      {CoreError::CapabilityUnavailable("CAP-MED-03", "FFmpeg missing"), "Capability 'CAP-MED-03' is unavailable: FFmpeg missing"},
      {CoreError::SameDeviceForbidden("/dev/sda", "/dev/sda"),
       "Recovery source and destination cannot be the same physical device: source=/dev/sda, dest=/dev/sda"},
      {CoreError::PathTraversalDetected("../x"), "Path traversal detected: ../x"},
      {CoreError::ZipBombDetected(12.345, 10), "Archive bomb ratio exceeded: ratio 12.3 > max 10.0"},
      {CoreError::ZipBombDetected(250.5, 100), "Archive bomb ratio exceeded: ratio 250.5 > max 100.0"},
      {CoreError::Archive("t"), "Archive error: t"},
      {CoreError::SecurityValidation("t"), "Security validation failed: t"},
      {CoreError::InvalidStateTransition("Completed", "Cancelled"), "Invalid job state transition from 'Completed' to 'Cancelled'"},
      {CoreError::JobCancelled("Hashing cancelled by user"), "Job 'Hashing cancelled by user' was cancelled by operator"},
      {CoreError::Io("t"), "I/O error: t"},
      {CoreError::Serialization("t"), "Serialization error: t"},
      {CoreError::ElevationRequired("t"), "Administrative elevation (UAC) required: t"},
      {CoreError::AuthenticationFailed("t"), "Authentication or cryptographic verification failed: t"},
      {CoreError::HardwareFault("t"), "Suspected hardware read failure on device: t"},
      {CoreError::Document("t"), "Document processing error: t"},
      {CoreError::Media("t"), "Media processing error: t"},
      {CoreError::Crypto("t"), "Cryptographic error: t"},
      {CoreError::Validation(""), "Validation error: "},
      {CoreError::Other("t"), "General error: t"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

TEST(CoreErrorTest, DebugForm) {
  // The input holds two quotes, a backslash and a line feed; the raw string on the right shows
  // them as the escapes debug() must print.
  EXPECT_EQ(CoreError::Database("say \"hi\"\\\n").debug(), R"(Database("say \"hi\"\\\n"))");
  EXPECT_EQ(CoreError::InvalidStateTransition("Queued", "Completed").debug(),
            R"(InvalidStateTransition { from: "Queued", to: "Completed" })");
  // A whole number keeps its ".0" (2 gives 2.0), while very large and very small values switch to
  // an exponent: 1e16, and 0.00001 as 1e-5.
  EXPECT_EQ(CoreError::ZipBombDetected(2, 1e16).debug(), "ZipBombDetected { ratio: 2.0, max_ratio: 1e16 }");
  EXPECT_EQ(CoreError::ZipBombDetected(0.00001, 12.5).debug(), "ZipBombDetected { ratio: 1e-5, max_ratio: 12.5 }");
  EXPECT_EQ(CoreError::CapabilityUnavailable("a", "b").debug(), R"(CapabilityUnavailable { capability_id: "a", reason: "b" })");
}

TEST(CoreErrorTest, OsErrorsUseTheSystemTextAndCode) {
  EXPECT_EQ(CoreError::from_errno(ENOENT).message(), "I/O error: No such file or directory (os error 2)");
  // The overload taking an error_code reports through `code` instead of throwing; the missing
  // folder makes it ENOENT, which is 2 on Linux.
  std::error_code code;
  (void)std::filesystem::file_size("/nonexistent/qrv-error-test", code);
  EXPECT_EQ(CoreError::from_io_error(code).message(), "I/O error: No such file or directory (os error 2)");
}

}  // namespace

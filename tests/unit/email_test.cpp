// The e-mail line scanner on a saved multipart message and on small messages made here: what
// counts as a header, how the recognised fields are cut, how the body's content type and
// attachment names are found, the snippet's limits, and the refusals (a missing file, a
// folder, a FIFO, bytes that are not UTF-8).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/productivity/email.h"
#include "core/records/productivity_records.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace productivity = corvane::productivity;
using productivity::EmailAttachment;
using productivity::EmailInspection;

productivity::EmailInspection inspect_text(const qrv_test::TempDir& dir, const std::string& text) {
  const fs::path path = dir / "message.eml";
  qrv_test::write_file(path, text);
  auto result = productivity::inspect_email_file_job(path.string());
  EXPECT_TRUE(result) << (result ? "" : result.error().message());
  return result ? *result : EmailInspection{};
}

TEST(EmailInspection, SavedMultipartMessageIsSummarisedLineByLine) {
  const std::string path = std::string(QRV_FIXTURES_DIR) + "/email/multipart_report.eml";
  auto result = productivity::inspect_email_file_job(path);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->file_path, path);
  // The folded Received line and Delivered-To count as header lines but set nothing.
  EXPECT_EQ(result->headers_count, 11U);
  EXPECT_EQ(result->from, "\"Moreau, Ines\" <ines.moreau@example.org>");
  // The split ignores quotes, so the display name's comma splits it.
  EXPECT_EQ(result->to, (std::vector<std::string>{"\"Okafor", "Daniel\" <daniel.okafor@example.net>", "legal@example.net"}));
  EXPECT_TRUE(result->cc.empty());
  EXPECT_EQ(result->subject, "=?UTF-8?Q?Quarterly_report_=E2=80=93_Q3?=");  // encoded words stay as they are
  EXPECT_EQ(result->date, "Tue, 3 Sep 2024 09:13:58 +0200");
  // The content type carries over into the next part, which sets none of its own.
  EXPECT_EQ(result->attachments, (std::vector<EmailAttachment>{{"report.pdf", "application/pdf", 0},
                                                              {"figures.csv", "application/pdf", 0}}));
  EXPECT_EQ(result->body_snippet,
            "This is a multi-part message in MIME format.\n\n"
            "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: quoted-printable\n\n"
            "Hello Daniel,\n\nplease find the Q3 report attached. Totals are in section 2.\n\nRegards, Ines\n\n"
            "Content-Type: application/pdf; name=\"report.pdf\"\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
            "JVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwvTGVuZ3RoIDMgMCBSL0ZpbHRlci9GbGF0ZURl\n"
            "Y29kZT4+CnN0cmVhbQp4nDPQM1Qo5ypUMFAwALJMLU31jBQsTAz1LBSKUrnCtRTyuAIBAKxCCKAK\n"
            "Content-Disposition: attachment; filename='figures.csv'\n\nquarter,total");
  // Written only, in its declared order; an absent date is null.
  EmailInspection bare;
  bare.file_path = "/m.eml";
  EXPECT_EQ(corvane::records::json_text(bare),
            R"({"file_path":"/m.eml","from":"","to":[],"cc":[],"subject":"","date":null,"headers_count":0,)"
            R"("body_snippet":"","attachments":[]})");
}

TEST(EmailInspection, HeaderFieldsAreRecognisedOnlyAtTheStartOfALine) {
  qrv_test::TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    std::string from, subject;
    std::optional<std::string> date;
    std::vector<std::string> to, cc;
    std::uint64_t headers;
  };
  const std::vector<Case> cases{
      {"empty values: subject empty, date an empty text", "From: a@x\nSubject:\nDate:   \n\nbody\n", "a@x", "", "",
       {}, {}, 3},
      {"prefixes ignore letter case, values keep theirs", "FROM:  Ann <A@X>  \nsUbJeCt: Hello World\n", "Ann <A@X>",
       "Hello World", std::nullopt, {}, {}, 2},
      {"Reply-To and Delivered-To are no To line", "Reply-To: r@x\nDelivered-To: d@x\nX-To: x@x\n", "", "",
       std::nullopt, {}, {}, 3},
      {"a later line replaces, lists are not extended", "From: first@x\nTo: a@x, b@x\nFrom: second@x\nTo: c@x\n",
       "second@x", "", std::nullopt, {"c@x"}, {}, 4},
      {"empty list pieces are dropped", "To: , a@x ,, b@x,\nCc:c@x\n", "", "", std::nullopt, {"a@x", "b@x"}, {"c@x"},
       2},
      {"a blank line of white space ends the headers uncounted", "Subject: s\r\n \t \r\nFrom: body@x\r\n", "", "s",
       std::nullopt, {}, {}, 1},
      {"no blank line: all header, nothing of the body",
       "From: a@x\nContent-Type: application/pdf\nX: filename=\"a.pdf\"\n", "a@x", "", std::nullopt, {}, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EmailInspection got = inspect_text(dir, c.text);
    EXPECT_EQ(got.from, c.from);
    EXPECT_EQ(got.subject, c.subject);
    EXPECT_EQ(got.date, c.date);
    EXPECT_EQ(got.to, c.to);
    EXPECT_EQ(got.cc, c.cc);
    EXPECT_EQ(got.headers_count, c.headers);
  }
  const EmailInspection headers_only = inspect_text(dir, "From: a@x\nContent-Type: application/pdf\nX: filename=\"a.pdf\"");
  EXPECT_TRUE(headers_only.attachments.empty());
  EXPECT_EQ(headers_only.body_snippet, "");
}

TEST(EmailInspection, BodyKeysSetTheContentTypeAndAnnounceAttachments) {
  qrv_test::TempDir dir;
  struct Case {
    std::string name;
    std::string body;
    std::vector<EmailAttachment> attachments;
  };
  const std::vector<Case> cases{
      {"a type set on one line names the next attachment",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"report.pdf\"\n",
       {{"report.pdf", "application/pdf", 0}}},
      {"no type seen: octet-stream", "filename=plain.bin\n", {{"plain.bin", "application/octet-stream", 0}}},
      {"both keys on one line: the type just set",
       "Content-Type: image/png; filename=\"p.png\"\n", {{"p.png", "image/png", 0}}},
      {"only quotes at the very ends go", "Content-Disposition: attachment; filename=\"a.pdf\"; size=10\n",
       {{"a.pdf\"; size=10", "application/octet-stream", 0}}},
      {"double quotes, then single quotes, both ends", "FILENAME=  \"'notes.txt'\"  \n",
       {{"notes.txt", "application/octet-stream", 0}}},
      {"the extended form is no filename= key", "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9.pdf\n", {}},
      {"a type key in any case, cut at its first semicolon", "x CONTENT-TYPE:  Text/Plain ; charset=utf-8\nfilename=a\n",
       {{"a", "Text/Plain", 0}}},
      // U+0130 lower-cases to two characters (three bytes in place of two): the value is still
      // what follows the key in the line itself.
      {"a key after a character whose lower case is longer", "\xC4\xB0\xC4\xB0 Content-Type: text/csv\nfilename=t.csv\n",
       {{"t.csv", "text/csv", 0}}},
      // The file is read 8 KiB at a time: keys, values and a CR LF cut by the buffer's edge.
      {"keys and line ends across the read buffer's edge",
       std::string(8180, 'x') + " Content-Type: text/csv\r\n" + std::string(8170, 'y') + " filename=\"t.csv\"\r\n",
       {{"t.csv", "text/csv", 0}}},
      {"a carriage return inside a line stays, one at the very end goes", "filename=a\rb\r\nfilename=z\r",
       {{"a\rb", "application/octet-stream", 0}, {"z", "application/octet-stream", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inspect_text(dir, "Subject: s\n\n" + c.body).attachments, c.attachments);
  }
}

TEST(EmailInspection, SnippetTakesThirtyNonBoundaryLinesAndTwoThousandCharacters) {
  qrv_test::TempDir dir;
  std::string body;
  std::string expected;
  for (int line = 1; line <= 40; ++line) {
    if (line % 5 == 0) body += "--boundary\n";  // never collected, never counted
    body += "line " + std::to_string(line) + "\n";
    if (line <= 30) expected += (line > 1 ? "\n" : "") + ("line " + std::to_string(line));
  }
  EXPECT_EQ(inspect_text(dir, "Subject: s\n\n" + body).body_snippet, expected);

  // 2000 characters, not bytes: each "é" is two bytes and stays whole.
  const std::string long_line = [] {
    std::string text;
    for (int index = 0; index < 2500; ++index) text += "\xC3\xA9";
    return text;
  }();
  const std::string snippet = inspect_text(dir, "Subject: s\n\n" + long_line + "\n").body_snippet;
  EXPECT_EQ(snippet, long_line.substr(0, 4000));
}

TEST(EmailInspection, UnreadableOrNonTextSourcesAreRefusedWithoutAPartialResult) {
  qrv_test::TempDir dir;
  const std::string missing = (dir / "missing.eml").string();
  const std::string folder = (dir / "folder.eml").string();
  fs::create_directories(folder);
  const std::string fifo = (dir / "pipe.eml").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string binary = (dir / "photo.png").string();
  qrv_test::write_file(binary, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(20000, '\xff'));
  const std::string late = (dir / "late.eml").string();
  qrv_test::write_file(late, "Subject: fine\n\nfine line\nlegacy code page: caf\xE9\n");
  const std::string cut = (dir / "cut.eml").string();
  qrv_test::write_file(cut, "Subject: caf\xC3");

  const std::vector<std::pair<std::string, std::string>> cases{
      {missing, "Resource not found: Email file not found: " + missing},
      // A NUL is shown escaped, never echoed raw.
      {missing + std::string(1, '\0') + "x", "Resource not found: Email file not found: " + missing + "\\0x"},
      {folder, "I/O error: Is a directory (os error 21)"},
      {fifo, "I/O error: not a regular file"},  // opened without blocking: no writer needed
      {binary, "I/O error: stream did not contain valid UTF-8"},
      {late, "I/O error: stream did not contain valid UTF-8"},
      {cut, "I/O error: stream did not contain valid UTF-8"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    auto result = productivity::inspect_email_file_job(path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), error);
  }
}

// A line of 64 MiB (a Base64 attachment saved without line breaks, a hostile header) is read
// without being kept: the peak memory of a child process that inspects it grows by far less
// than the line.
TEST(EmailInspection, AVeryLongLineIsReadWithoutBeingKept) {
  qrv_test::TempDir dir;
  constexpr std::size_t kLine = 64u << 20;
  const std::string chunk(1u << 20, 'a');
  struct Case {
    std::string name;
    std::string before, after;
    std::string snippet_start;
  };
  const std::vector<Case> cases{
      {"a body line", "Subject: s\n\n", "\nend\n", "aaaa"},
      {"an unrecognised header line", "X-Long: ", "\nSubject: s\n\nbody\n", "body"},
      {"a body line whose content type ends early", "Subject: s\n\nContent-Type: text/plain; ", "\nfilename=f\n",
       "Content-Type: text/plain; aaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "long.eml").string();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << c.before;
      for (std::size_t written = 0; written < kLine; written += chunk.size()) out << chunk;
      out << c.after;
      ASSERT_TRUE(out.good());
    }
    const auto codes = qrv_test::run_in_processes(1, [&](int) {
      // The peak so far (the parent's, inherited) is reset to what the child holds now.
      if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
      }
      struct rusage before {}, after {};
      ::getrusage(RUSAGE_SELF, &before);
      auto result = productivity::inspect_email_file_job(path);
      ::getrusage(RUSAGE_SELF, &after);
      if (!result) {
        std::fprintf(stderr, "inspection failed: %s\n", result.error().message().c_str());
        return 2;
      }
      if (result->body_snippet.size() > 2000 || !result->body_snippet.starts_with(c.snippet_start)) {
        std::fprintf(stderr, "unexpected snippet of %zu bytes\n", result->body_snippet.size());
        return 3;
      }
      const long grown_kib = after.ru_maxrss - before.ru_maxrss;
      std::fprintf(stderr, "peak memory grew by %ld KiB for a line of %zu KiB\n", grown_kib, kLine >> 10);
      return grown_kib < 8 * 1024 ? 0 : 1;
    });
    EXPECT_EQ(codes, std::vector<int>{0});
  }
}

}  // namespace

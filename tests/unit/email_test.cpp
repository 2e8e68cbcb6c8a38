// The e-mail line scanner on a saved multipart message and on small messages made here: what
// counts as a header, how the recognised fields are cut, how the body's content type and
// attachment names are found, the snippet's limits and its decoding, legacy 8-bit messages,
// what Python's email package reads from messages it wrote, and the refusals (a missing
// file, a folder, a FIFO, a binary file).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/productivity/email.h"
#include "core/records/productivity_records.h"
#include "platform/process/process.h"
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
  EXPECT_EQ(result->subject, "Quarterly report \u2013 Q3");  // its encoded words decoded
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
      {"a quoted name ends at its closing quote", "Content-Disposition: attachment; filename=\"a.pdf\"; size=10\n",
       {{"a.pdf", "application/octet-stream", 0}}},
      {"a plain name ends before its semicolon", "Content-Disposition: attachment; filename=x.txt;\n",
       {{"x.txt", "application/octet-stream", 0}}},
      {"a quoted name keeps its semicolons and escaped quotes", "filename=\"a;b \\\"c\\\".txt\"\n",
       {{"a;b \"c\".txt", "application/octet-stream", 0}}},
      {"double quotes, then single quotes, both ends", "FILENAME=  \"'notes.txt'\"  \n",
       {{"notes.txt", "application/octet-stream", 0}}},
      {"the extended form is decoded", "Content-Disposition: attachment; filename*=UTF-8''r%C3%A9.pdf\n",
       {{"r\u00e9.pdf", "application/octet-stream", 0}}},
      {"the extended form in a legacy charset", "filename*=iso-8859-1'fr'caf%E9.txt\n",
       {{"caf\u00e9.txt", "application/octet-stream", 0}}},
      {"sections joined, coded and literal", "filename*0*=UTF-8''r%C3%A9; filename*1=\"sum.pdf\"\n",
       {{"r\u00e9sum.pdf", "application/octet-stream", 0}}},
      {"encoded words in a quoted name", "filename=\"=?UTF-8?B?w6l0w6kucGRm?=\"\n",
       {{"\u00e9t\u00e9.pdf", "application/octet-stream", 0}}},
      {"a word that only starts like the key is none", "filenames are listed below\n", {}},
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

  const std::vector<std::pair<std::string, std::string>> cases{
      {missing, "Resource not found: Email file not found: " + missing},
      // A NUL is shown escaped, never echoed raw.
      {missing + std::string(1, '\0') + "x", "Resource not found: Email file not found: " + missing + "\\0x"},
      {folder, "I/O error: Is a directory (os error 21)"},
      {fifo, "I/O error: not a regular file"},  // opened without blocking: no writer needed
      {binary, "I/O error: stream did not contain valid UTF-8"},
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
      // Under AddressSanitizer its allocator and shadow memory add a few MiB; a kept line (64 MiB)
      // passes neither bound.
      const long bound_kib = qrv_test::address_sanitizer_loaded() ? 16 * 1024 : 8 * 1024;
      return grown_kib < bound_kib ? 0 : 1;
    });
    EXPECT_EQ(codes, std::vector<int>{0});
  }
}

// Bytes outside UTF-8 are read in the charset declared for them, else shown as U+FFFD; a
// whole message is never refused for them.
TEST(EmailInspection, LegacyEightBitMessagesAreRead) {
  qrv_test::TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    std::string subject;
    std::string snippet;
  };
  const std::vector<Case> cases{
      {"a Latin-1 body under its declared charset",
       "Subject: s\nContent-Type: text/plain; charset=\"ISO-8859-1\"\n\ncaf\xE9 cr\xE8me\n", "s", "caf\u00e9 cr\u00e8me"},
      {"a Cyrillic body in windows-1251", "Subject: s\nContent-Type: text/plain; charset=windows-1251\n\n\xCF\xF0\xE8\xE2\xE5\xF2\n",
       "s", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"UTF-8 lines stay UTF-8 under a legacy declaration",
       "Subject: s\nContent-Type: text/plain; charset=iso-8859-1\n\ncaf\xC3\xA9\n", "s", "caf\u00e9"},
      {"no charset declared: a replacement mark", "Subject: s\n\nlegacy code page: caf\xE9\n", "s",
       "legacy code page: caf\ufffd"},
      {"an unknown charset: a replacement mark", "Subject: s\nContent-Type: text/plain; charset=x-none\n\nb\xE9\n", "s",
       "b\ufffd"},
      {"8-bit header bytes carry no charset", "Subject: caf\xE9\n\nbody\n", "caf\ufffd", "body"},
      {"a sequence cut off at the end of the file", "Subject: caf\xC3", "caf\ufffd", ""},
      {"each part in its own charset",
       "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\n"
       "--b\nContent-Type: text/plain; charset=iso-8859-7\n\n\xE1\xE2\n--b--\n",
       "", "Content-Type: text/plain; charset=koi8-r\n\n\u041f\u0440\u0438\nContent-Type: text/plain; charset=iso-8859-7\n\n"
           "\u03b1\u03b2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EmailInspection got = inspect_text(dir, c.text);
    EXPECT_EQ(got.subject, c.subject);
    EXPECT_EQ(got.body_snippet, c.snippet);
  }
}

// Folded fields are unfolded before they are read, and encoded words are decoded (white
// space between two of them goes); every physical line still counts as a header line.
TEST(EmailInspection, HeaderFieldsAreUnfoldedAndDecoded) {
  qrv_test::TempDir dir;
  const EmailInspection got = inspect_text(
      dir,
      "From: =?ISO-8859-1?Q?Ren=E9_M=FCller?= <rene@x>\r\n"
      "To: Ann <a@x>,\r\n\tBob <b@x>,\r\n =?UTF-8?B?w4lsaXNl?= <e@x>\r\n"
      "Cc: c@x,\r\n d@x\r\n"
      "Subject: Hello\r\n World =?UTF-8?Q?f=C3=BCr?= =?UTF-8?B?w7w=?= and =?x?q?broken\r\n"
      "X-Other: =?UTF-8?Q?not_read?=\r\n\r\nbody\r\n");
  EXPECT_EQ(got.from, "Ren\u00e9 M\u00fcller <rene@x>");
  EXPECT_EQ(got.to, (std::vector<std::string>{"Ann <a@x>", "Bob <b@x>", "\u00c9lise <e@x>"}));
  EXPECT_EQ(got.cc, (std::vector<std::string>{"c@x", "d@x"}));
  EXPECT_EQ(got.subject, "Hello World f\u00fcr\u00fc and =?x?q?broken");
  EXPECT_EQ(got.headers_count, 9U);
  EXPECT_EQ(got.body_snippet, "body");
}

// The snippet shows a text part as its reader sees it: quoted-printable and Base64 decoded
// in the part's charset, soft line breaks joined, and the encoded words of a part's header
// lines decoded. A part that is no text keeps its lines as stored.
TEST(EmailInspection, SnippetIsDecodedFromItsTransferEncoding) {
  qrv_test::TempDir dir;
  const EmailInspection got = inspect_text(
      dir,
      "Subject: s\nContent-Type: multipart/mixed; boundary=\"outer\"\n\npreamble\n"
      "--outer\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "f=C3=BCr soft=\n break, a=3Db\n"
      "--outer\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: Base64\n\n"
      "R3L832UKYXVzIEv2bG4=\n"
      "--outer\nContent-Type: application/pdf;\n name=\"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\"\nContent-Transfer-Encoding: base64\n\n"
      "JVBERi0=\n--outer--\nepilogue\n");
  EXPECT_EQ(got.body_snippet,
            "preamble\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
            "f\u00fcr soft break, a=b\n"
            "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: Base64\n\nGr\u00fc\u00dfe\naus K\u00f6ln\n"
            "Content-Type: application/pdf;\n name=\"r\u00e9sum\u00e9.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n"
            "epilogue");
  // The name a part's header block gives, its folded type line included.
  EXPECT_EQ(got.attachments, (std::vector<EmailAttachment>{{"r\u00e9sum\u00e9.pdf", "application/pdf", 0}}));
  // A message that is one quoted-printable text part.
  EXPECT_EQ(inspect_text(dir, "Content-Transfer-Encoding: quoted-printable\n\nLine=20one =\nand more\n=E2=82=AC 5\n").body_snippet,
            "Line one and more\n\u20ac 5");
}

// Messages written by Python's email package (folded recipients, encoded subject and names,
// RFC 2231 file names, quoted-printable, Base64 and 8-bit bodies) read as Python reads them.
TEST(EmailInspection, MessagesReadAsPythonsEmailPackageReadsThem) {
  qrv_test::TempDir dir;
  const std::string script = R"PY(
import json, sys, email, email.policy
from email.message import EmailMessage
folder = sys.argv[1]
def message(subject, body, charset, cte, names):
    m = EmailMessage()
    m['From'] = 'Ren\u00e9 M\u00fcller <rene@example.org>'
    m['To'] = ', '.join('Person %d <p%d@example.net>' % (i, i) for i in range(12))
    m['Cc'] = '\u00c9lise Dupont <elise@example.fr>'
    m['Subject'] = subject
    m['Date'] = 'Tue, 3 Sep 2024 09:13:58 +0200'
    m.set_content(body, charset=charset, cte=cte)
    for name in names:
        m.add_attachment(b'data', maintype='application', subtype='octet-stream', filename=name)
    return m
messages = [
    message('\u00dcberpr\u00fcfung der Qualit\u00e4t \u2013 Stra\u00dfe und noch viel mehr Text, damit gefaltet wird',
            'Gr\u00fc\u00dfe aus K\u00f6ln\nzweite Zeile', 'iso-8859-1', 'quoted-printable',
            ['r\u00e9sum\u00e9.pdf', 'na\u00efve data with a very long name that needs more than one line of header.csv']),
    message('plain subject', '\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440\nline two', 'utf-8', 'base64', ['plain.txt']),
    message('8-bit', 'caf\u00e9 cr\u00e8me\nbr\u00fbl\u00e9e', 'iso-8859-1', '8bit', []),
]
expected = []
for index, m in enumerate(messages):
    path = '%s/m%d.eml' % (folder, index)
    with open(path, 'wb') as out:
        out.write(m.as_bytes())
    with open(path, 'rb') as back:
        read = email.message_from_bytes(back.read(), policy=email.policy.default)
    expected.append({
        'path': path,
        'from': str(read['from']),
        'to': [str(a) for a in read['to'].addresses],
        'cc': [str(a) for a in read['cc'].addresses],
        'subject': str(read['subject']),
        'date': str(read['date']),
        'attachments': [part.get_filename() for part in read.iter_attachments()],
        'body_lines': read.get_body(('plain',)).get_content().splitlines(),
    })
print(json.dumps(expected))
)PY";
  const auto run = corvane::platform::process::run({"python3", "-c", script, dir.path().string()});
  if (!run.started) GTEST_SKIP() << "python3 is needed to write and read the messages: " << run.error;
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const auto expected = nlohmann::json::parse(run.stdout_text);
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& message : expected) {
    SCOPED_TRACE(message["path"].get<std::string>());
    auto got = productivity::inspect_email_file_job(message["path"].get<std::string>());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->from, message["from"].get<std::string>());
    EXPECT_EQ(got->to, message["to"].get<std::vector<std::string>>());
    EXPECT_EQ(got->cc, message["cc"].get<std::vector<std::string>>());
    EXPECT_EQ(got->subject, message["subject"].get<std::string>());
    EXPECT_EQ(got->date, message["date"].get<std::string>());
    std::vector<std::string> names;
    for (const EmailAttachment& attachment : got->attachments) names.push_back(attachment.filename);
    EXPECT_EQ(names, message["attachments"].get<std::vector<std::string>>());
    for (const auto& line : message["body_lines"]) {
      EXPECT_NE(got->body_snippet.find(line.get<std::string>()), std::string::npos)
          << line.get<std::string>() << " in\n" << got->body_snippet;
    }
  }
}

}  // namespace

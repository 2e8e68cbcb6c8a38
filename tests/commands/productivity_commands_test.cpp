// The e-mail and document-intelligence commands through the real name table and dispatcher:
// exact answers and error texts, argument refusals, and the audit rule (inspect_email_file
// appends nothing; analyze_document_intelligence appends one event after a success only, its
// resource the path exactly as sent).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/commands/command_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test writes an input file under the fixture's folder, passes its path as JSON through
// call(), and compares the whole payload string with a literal, so key order, spacing and wording
// all count as part of the contract. Refusals run from a table of arguments and error texts
// through the same call(). The event list is read with events() after the calls it has to judge,
// because it accumulates over a test: an empty list at the end vouches for every call before it.
// The document test therefore runs its refusals first and its single success last.
class ProductivityCommands : public qrv_test::CommandTest {
 protected:
  std::string path(const std::string& name) const { return (folder() / name).string(); }
};

TEST_F(ProductivityCommands, InspectEmailAnswersTheRecordAndAppendsNothing) {
  const std::string message = path("mail/note.eml");
  // Four header lines stand before the blank line, which gives headers_count 4; with no Date or Cc
  // among them, date is null and cc an empty array. The boundary line "--b" is left out of the
  // snippet, while the part's own header lines stay in it, joined by "\n" instead of CRLF. Nothing
  // follows the part's headers, so the attachment is listed with size 0.
  qrv_test::write_file(message,
                       "From: Ann <ann@example.org>\r\nTo: bo@example.org, cy@example.org\r\nSubject: Minutes\r\n"
                       "X-Mailer: test\r\n\r\nSee attached.\r\n--b\r\nContent-Type: text/csv; charset=utf-8\r\n"
                       "Content-Disposition: attachment; filename=\"minutes.csv\"\r\n");
  const auto answer = call("inspect_email_file", json{{"path", message}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // json(message).dump() adds the quotes and any escapes, so the comparison holds for whatever
  // folder name the test gets.
  EXPECT_EQ(answer.payload,
            "{\"file_path\":" + json(message).dump() +
                ",\"from\":\"Ann <ann@example.org>\",\"to\":[\"bo@example.org\",\"cy@example.org\"],\"cc\":[],"
                "\"subject\":\"Minutes\",\"date\":null,\"headers_count\":4,"
                "\"body_snippet\":\"See attached.\\nContent-Type: text/csv; charset=utf-8\\n"
                "Content-Disposition: attachment; filename=\\\"minutes.csv\\\"\","
                "\"attachments\":[{\"filename\":\"minutes.csv\",\"content_type\":\"text/csv\",\"size_bytes\":0}]}");

  const std::string binary = path("mail/photo.jpg");
  // The explicit length 11 keeps the two zero bytes; built from the bare literal, the string would
  // end after the fourth byte. 0xFF never occurs in UTF-8, so decoding must fail.
  qrv_test::write_file(binary, std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11));
  const struct {
    json args;
    std::string text;
  } failures[] = {
      {json{{"path", path("mail/none.eml")}}, "Resource not found: Email file not found: " + path("mail/none.eml")},
      {json{{"path", binary}}, "I/O error: stream did not contain valid UTF-8"},
      {json::object(),
       "invalid args `path` for command `inspect_email_file`: command inspect_email_file missing required key path"},
  };
  for (const auto& f : failures) {
    const auto failed = call("inspect_email_file", f.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, f.text);
  }
  // One check covers the successful call and the three failed ones, since no event is removed in
  // between.
  EXPECT_TRUE(events().empty());
}

TEST_F(ProductivityCommands, AnalyzeNeedsOptInAndAuditsTheReportUnderThePathAsSent) {
  const std::string document = path("docs/bill.txt");
  qrv_test::write_file(document, "Invoice 42: total due 1200, payable within thirty days");
  // The surrounding spaces and quotes tell two values apart later: the report's file_path must be
  // the bare path, while the event's resource must keep this exact text.
  const std::string sent = "  \"" + document + "\" ";

  // The first row names a readable document, so only the false optIn can cause its refusal. The
  // second opts in and fails on the missing file instead. The last two never reach the analysis: a
  // missing optIn is not taken as false, and the string "yes" is not converted to a boolean.
  const struct {
    json args;
    std::string text;
  } refusals[] = {
      {json{{"path", sent}, {"optIn", false}},
       "Security validation failed: Document intelligence analysis rejected: Operator opt-in not enabled. QRV "
       "enforces a local-first privacy default with zero unapproved processing."},
      {json{{"path", path("docs/none.txt")}, {"optIn", true}},
       "Resource not found: Target document not found: " + path("docs/none.txt")},
      {json{{"path", sent}},
       "invalid args `optIn` for command `analyze_document_intelligence`: command analyze_document_intelligence "
       "missing required key optIn"},
      {json{{"path", sent}, {"optIn", "yes"}},
       "invalid args `optIn` for command `analyze_document_intelligence`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& r : refusals) {
    const auto failed = call("analyze_document_intelligence", r.args);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, r.text);
  }
  EXPECT_TRUE(events().empty());

  const auto answer = call("analyze_document_intelligence", json{{"path", sent}, {"optIn", true}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // The nine words are counted by spacing, so "42:" and "1200," are included, though neither
  // number appears among the key topics.
  EXPECT_EQ(answer.payload,
            "{\"file_path\":" + json(document).dump() +
                ",\"file_type\":\"TXT\",\"word_count\":9,\"detected_category\":\"Invoice / Billing Record\","
                "\"confidence_score\":0.92,\"key_topics\":[\"invoice\",\"total\",\"payable\",\"within\",\"thirty\"],"
                "\"abstract_summary\":\"Classified as 'Invoice / Billing Record' (9 words analyzed). Dominant themes "
                "include: invoice, total, payable, within, thirty. Local offline analysis completed with zero "
                "third-party cloud data transmission.\",\"format_recommendation\":\"Plaintext / Markdown: Suitable "
                "for fast full-text searching and version control.\",\"is_ai_generated\":true,\"explanation\":"
                "\"Detected standard billing terminology (invoice, tax/vat, total due).\",\"requires_human_review\":"
                "true,\"matched_keywords\":3,\"text_truncated\":false}");
  const auto all = events();
  // This has to stop the test on a mismatch, because all[0] below would read past an empty vector.
  ASSERT_EQ(all.size(), 1U);
  EXPECT_EQ(all[0].operator_name, "OPERATOR");
  EXPECT_EQ(all[0].action, "DOCUMENT_INTELLIGENCE_ANALYZE");
  EXPECT_EQ(all[0].resource_id, sent);
  EXPECT_EQ(all[0].outcome, "SUCCESS");
  EXPECT_EQ(all[0].payload_json, answer.payload);
}

}  // namespace

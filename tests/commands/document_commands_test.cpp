// The PDF commands through the real name table and dispatcher: argument records (map and
// array forms, null rules), exact answers and error texts, and the audit rule (inspect_pdf
// appends nothing; the four changing commands append one event after a success only).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/commands/command_fixture.h"
#include "tests/unit/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Replaces the duration, which varies, by 0.
std::string without_duration(std::string text) {
  // Works on the raw text rather than on parsed JSON, so the key order and spacing of the answer
  // remain part of the comparison.
  const auto at = text.find("\"duration_ms\":");
  // A text without the key, such as an error message, is returned unchanged.
  if (at == std::string::npos) return text;
  // 14 is the length of the searched key with its two quotes and the colon, so start is the first
  // digit.
  const auto start = at + 14;
  auto end = start;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // Only the run of digits is exchanged: "duration_ms":137} becomes "duration_ms":0}, and a longer
  // or shorter number makes no difference to the result.
  return text.replace(start, end - start, "0");
}

// Builds the text of a successful answer by hand because a json object would sort its keys, while
// the answer has success first. The values still go through dump(), which quotes and escapes them.
std::string result_text(const std::string& message, const std::vector<std::string>& outputs) {
  return "{\"success\":true,\"message\":" + json(message).dump() + ",\"output_files\":" + json(outputs).dump() +
         ",\"duration_ms\":0}";
}

// Adds a three-page source PDF to the command fixture. Each page carries its own text, P1 to P3,
// so a test can tell from an output file which pages it received and in what order.
class DocumentCommands : public qrv_test::CommandTest {
 protected:
  void SetUp() override {
    // Runs first because the source file is written below the folder that the base fixture
    // provides.
    CommandTest::SetUp();
    source_ = qrv_test::write_pdf(folder() / "in/report.pdf", {.pages = {"P1", "P2", "P3"}, .version = "1.4"});
  }
  // Joins the names and nothing more: no file or folder is created, so it also serves for paths
  // that must not exist.
  std::string path(const std::string& name) const { return (folder() / name).string(); }
  std::string source_;
};

TEST_F(DocumentCommands, InspectAnswersEveryKeyAndAppendsNothing) {
  const auto answer = call("inspect_pdf", json{{"path", source_}});
  ASSERT_TRUE(answer.ok) << answer.payload;
  // Metadata the file does not have is answered as null rather than left out, and the version is
  // the one given to the fixture in SetUp.
  EXPECT_EQ(answer.payload,
            "{\"page_count\":3,\"title\":null,\"author\":null,\"subject\":null,\"keywords\":null,\"creator\":null,"
            "\"producer\":null,\"creation_date\":null,\"modification_date\":null,\"is_encrypted\":false,"
            "\"version\":\"1.4\"}");
  const auto missing = call("inspect_pdf", json{{"path", path("none.pdf")}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.payload, "Resource not found: PDF file not found: " + path("none.pdf"));
  EXPECT_EQ(call("inspect_pdf", "{}").payload,
            "invalid args `path` for command `inspect_pdf`: command inspect_pdf missing required key path");
  // Covers the success, the missing file and the missing argument above: none of them leaves an
  // event.
  EXPECT_TRUE(events().empty());
}

TEST_F(DocumentCommands, OptionRecords) {
  const std::string out = path("out/r.pdf");
  const std::string dir = path("pieces");
  // Starts the errors found while the options record is read. Errors raised later by the PDF work
  // itself, such as an angle of 45, do not have this prefix.
  const auto prefix = [](const std::string& command) {
    return "invalid args `options` for command `" + command + "`: ";
  };
  struct Case {
    std::string command;
    json options;
    std::string answer;  // the message of a success, or the whole error text
  };
  // Options may be a map or an array in field order. Rotation needs two leading elements and
  // defaults the rest to 90 degrees and all pages; a split needs three, a merge and a scrub both
  // of theirs. Null is accepted for pages and output_prefix but not for rotation_degrees.
  // 2147483648 is one more than an i32 can hold. When several fields are missing, the first in the
  // record's order is named.
  const std::vector<Case> cases{
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}}, "Rotated 3 of 3 page(s) by 90 degrees"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"pages", nullptr}},
       "Rotated 3 of 3 page(s) by 90 degrees"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"pages", json::array()}, {"rotation_degrees", -90}},
       "Rotated 3 of 3 page(s) by -90 degrees"},
      {"rotate_pdf", json::array({source_, out}), "Rotated 3 of 3 page(s) by 90 degrees"},
      {"rotate_pdf", json::array({source_, out, 180, nullptr}), "Rotated 3 of 3 page(s) by 180 degrees"},
      {"rotate_pdf", json::array({source_, out, 270, {2}}), "Rotated 1 of 3 page(s) by 270 degrees"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"rotation_degrees", 45}},
       "Document processing error: Rotation angle must be a multiple of 90 degrees"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"rotation_degrees", nullptr}},
       prefix("rotate_pdf") + "invalid type: null, expected i32"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"rotation_degrees", 90.0}},
       prefix("rotate_pdf") + "invalid type: floating point `90.0`, expected i32"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"rotation_degrees", 2147483648LL}},
       prefix("rotate_pdf") + "invalid value: integer `2147483648`, expected i32"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"pages", {1, -1}}},
       prefix("rotate_pdf") + "invalid value: integer `-1`, expected u32"},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", out}, {"rotationDegrees", 45}},
       "Rotated 3 of 3 page(s) by 90 degrees"},  // a camelCase key matches nothing
      {"rotate_pdf", json::array({source_, out, nullptr}), prefix("rotate_pdf") + "invalid type: null, expected i32"},
      {"rotate_pdf", json::array({source_}),
       prefix("rotate_pdf") + "invalid length 1, expected struct PdfRotateOptions with 4 elements"},
      {"rotate_pdf", json::array({source_, out, 90, nullptr, 1}),
       prefix("rotate_pdf") + "invalid length 5, expected fewer elements in array"},
      {"split_pdf", json::array({source_, dir, "1"}), "Successfully split into 1 file(s)"},
      {"split_pdf", {{"source_pdf", source_}, {"output_dir", dir}, {"page_ranges", "2"}, {"output_prefix", nullptr}},
       "Successfully split into 1 file(s)"},
      {"split_pdf", json::array({source_, dir}),
       prefix("split_pdf") + "invalid length 2, expected struct PdfSplitOptions with 4 elements"},
      {"split_pdf", json::array({source_, dir, "1", "p", 1}),
       prefix("split_pdf") + "invalid length 5, expected fewer elements in array"},
      {"split_pdf", json::object(), prefix("split_pdf") + "missing field `source_pdf`"},
      {"split_pdf", {{"page_ranges", "1"}, {"source_pdf", source_}}, prefix("split_pdf") + "missing field `output_dir`"},
      {"split_pdf", {{"source_pdf", source_}, {"output_dir", dir}}, prefix("split_pdf") + "missing field `page_ranges`"},
      {"merge_pdfs", json::array({json::array({source_})}),
       prefix("merge_pdfs") + "invalid length 1, expected struct PdfMergeOptions with 2 elements"},
      {"merge_pdfs", {{"source_pdfs", {source_, 7}}, {"output_pdf", out}},
       prefix("merge_pdfs") + "invalid type: integer `7`, expected a string"},
      {"merge_pdfs", {{"source_pdfs", nullptr}, {"output_pdf", out}},
       prefix("merge_pdfs") + "invalid type: null, expected a sequence"},
      {"scrub_pdf_metadata", json::array({source_}),
       prefix("scrub_pdf_metadata") + "invalid length 1, expected struct PdfScrubOptions with 2 elements"},
      {"scrub_pdf_metadata", json::array({source_, out}),
       "Metadata scrubbed successfully (Info dictionary and XMP streams purged)"},
  };
  for (const auto& c : cases) {
    // Names the command and its options in a failure message, since all the rows share the same
    // assertions.
    SCOPED_TRACE(c.command + " " + c.options.dump());
    const auto answer = call(c.command, json{{"options", c.options}});
    // The branch follows the actual answer, not an expectation stored in the row. A wrong outcome
    // is still caught, because a success message and an error text in this table are never equal.
    if (answer.ok) {
      // Only the message is compared here; the duration varies, and the complete answer is checked
      // in the next test.
      EXPECT_EQ(json::parse(answer.payload).at("message"), c.answer);
    } else {
      EXPECT_EQ(answer.payload, c.answer);
    }
  }
}

TEST_F(DocumentCommands, EachChangeAppendsOneEventWithItsAnswer) {
  const std::string pieces = path("pieces");
  const std::string merged = path("out/merged.pdf");
  const std::string rotated = path("out/rotated.pdf");
  const std::string clean = path("out/clean.pdf");
  struct Case {
    std::string command;
    json options;
    std::string action, resource, answer;
  };
  // The resource is the source file except for a merge, which has several sources and is recorded
  // under its output. In the split, "1-2, 3" gives two pieces whose names hold the source's stem,
  // a running number and the pages: report_part_01_1_2.pdf and report_part_02_3.pdf.
  const std::vector<Case> cases{
      {"split_pdf", {{"source_pdf", source_}, {"output_dir", pieces}, {"page_ranges", "1-2, 3"}}, "PDF_SPLIT", source_,
       result_text("Successfully split into 2 file(s)",
                   {pieces + "/report_part_01_1_2.pdf", pieces + "/report_part_02_3.pdf"})},
      {"merge_pdfs", {{"source_pdfs", {source_, source_}}, {"output_pdf", merged}}, "PDF_MERGE", merged,
       result_text("Successfully merged 2 PDFs", {merged})},
      {"rotate_pdf", {{"source_pdf", source_}, {"output_pdf", rotated}, {"pages", {3}}}, "PDF_ROTATE", source_,
       result_text("Rotated 1 of 3 page(s) by 90 degrees", {rotated})},
      {"scrub_pdf_metadata", {{"source_pdf", source_}, {"output_pdf", clean}}, "PDF_SCRUB_METADATA", source_,
       result_text("Metadata scrubbed successfully (Info dictionary and XMP streams purged)", {clean})},
  };
  std::size_t expected_events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = call(c.command, json{{"options", c.options}});
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(without_duration(answer.payload), c.answer);
    // The count is raised inside the comparison, so every command must add exactly one event to
    // those of the commands before it.
    ASSERT_EQ(events().size(), ++expected_events);
    const auto event = newest();
    EXPECT_EQ(event.action, c.action);
    EXPECT_EQ(event.resource_id, c.resource);
    EXPECT_EQ(event.outcome, "SUCCESS");
    // Compared with the answer as received, not with the one whose duration was set to 0: the
    // event must record the same duration the caller saw.
    EXPECT_EQ(event.payload_json, answer.payload);
  }
  // The same source was given twice, so its pages must appear twice, in order and without being
  // merged into one copy.
  EXPECT_EQ(qrv_test::page_texts(merged), (std::vector<std::string>{"P1", "P2", "P3", "P1", "P2", "P3"}));
  // Only page 3 was named, so the first two pages keep a rotation of 0.
  EXPECT_EQ(qrv_test::page_rotations(rotated), (std::vector<int>{0, 0, 90}));

  // Failures answer their display text and append nothing.
  const std::vector<std::pair<std::string, json>> failing{
      {"split_pdf", {{"source_pdf", source_}, {"output_dir", pieces}, {"page_ranges", "9"}}},
      {"merge_pdfs", {{"source_pdfs", json::array()}, {"output_pdf", merged}}},
      {"rotate_pdf", {{"source_pdf", path("none.pdf")}, {"output_pdf", rotated}}},
      {"scrub_pdf_metadata", {{"source_pdf", path("in")}, {"output_pdf", clean}}},
  };
  // The rows ask for page 9 of 3, merge an empty list, rotate a missing file and scrub a folder.
  // The count below must stay as the successful commands left it.
  for (const auto& [command, options] : failing) {
    const auto answer = call(command, json{{"options", options}});
    EXPECT_FALSE(answer.ok) << command;
  }
  EXPECT_EQ(events().size(), expected_events);
}

// A NUL byte cuts a path short in the system call, so every path argument holding one is
// refused before anything is read or written.
TEST_F(DocumentCommands, PathsHoldingNulAreRefused) {
  // The NUL is built with a count and a character because a string made from a plain literal would
  // end at it. Cut at the NUL, source_ + cut would name the existing source, so a command that let
  // it through would succeed instead of failing.
  const std::string cut = std::string(1, '\0') + ".x";
  const std::string shown_cut = "\\0.x";  // how an error text shows the NUL it echoes
  const std::string out = path("out/o.pdf");
  // The system's text for EINVAL, which has the number 22 on Linux.
  const std::string invalid = "Invalid argument (os error 22)";
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The words before the system error depend on the step that met the path. A bad source in a
  // merge of two files is named in the error, while a merge of a single file answers a plain I/O
  // error. The braces around a source make the nested list that a merge takes as its first
  // element.
  const std::vector<Case> cases{
      {"inspect_pdf", {{"path", source_ + cut}},
       "Document processing error: Failed to load PDF '" + source_ + shown_cut + "': " + invalid},
      {"split_pdf", {{"options", {source_ + cut, path("pieces"), "each"}}},
       "Document processing error: Failed to load source PDF: " + invalid},
      {"split_pdf", {{"options", {source_, path("pieces") + cut, "each"}}}, "I/O error: " + invalid},
      {"split_pdf", {{"options", {source_, path("pieces"), "each", "p" + cut}}},
       "Document processing error: Failed to save split page 1: " + invalid},
      {"merge_pdfs", {{"options", {{source_ + cut}, out}}}, "I/O error: " + invalid},
      {"merge_pdfs", {{"options", {{source_}, out + cut}}}, "I/O error: " + invalid},
      {"merge_pdfs", {{"options", {{source_, source_ + cut}, out}}},
       "Document processing error: Failed to load PDF '" + source_ + shown_cut + "': " + invalid},
      {"merge_pdfs", {{"options", {{source_, source_}, out + cut}}}, "I/O error: " + invalid},
      {"rotate_pdf", {{"options", {source_ + cut, out}}}, "Document processing error: Failed to load PDF: " + invalid},
      {"rotate_pdf", {{"options", {source_, out + cut}}}, "I/O error: " + invalid},
      {"scrub_pdf_metadata", {{"options", {source_ + cut, out}}},
       "Document processing error: Failed to load PDF: " + invalid},
      {"scrub_pdf_metadata", {{"options", {source_, out + cut}}}, "I/O error: " + invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, c.error);
  }
  // The output paths of the merge, rotate and scrub rows all lie in this folder, so its absence
  // shows that those commands stopped before preparing their output.
  EXPECT_FALSE(fs::exists(folder() / "out"));
  EXPECT_TRUE(events().empty());
}

// A split refused at a later range keeps the pieces of the earlier ones; its event says which
// ("PARTIAL"). A refusal that changed nothing appends nothing.
TEST_F(DocumentCommands, AFailedSplitThatPlacedPiecesIsRecorded) {
  // An ordinary file, so the row that asks for plain/below cannot have its output folder made.
  qrv_test::write_file(path("plain"), "x");
  // Exists before the split, unlike fresh. With both, a refusal that placed no piece is shown to
  // go unrecorded whether or not the folder was there.
  fs::create_directories(path("kept"));
  using Names = std::vector<std::string>;
  struct Case {
    std::string folder, ranges;
    const char* outcome;  // null: no event
    Names written, replaced;
    bool created;
  };
  // The order of the rows matters. In "1, 9" page 1 is placed before page 9 of a three-page file
  // is refused. The first row makes the folder and writes the piece; the second finds both, so the
  // same piece is listed as replaced and the folder as not created.
  const Case cases[] = {
      {"pieces", "1, 9", "PARTIAL", {"report_part_01_1.pdf"}, {}, true},
      {"pieces", "1, 9", "PARTIAL", {}, {"report_part_01_1.pdf"}, false},
      {"fresh", "9", nullptr, {}, {}, false},  // refused before the folder is made
      {"kept", "9", nullptr, {}, {}, false},
      {"plain/below", "1", nullptr, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.ranges);
    // Taken before the call, so that the helper can tell an event added by this call from those of
    // earlier rows.
    const auto before = event_count();
    const auto answer = call("split_pdf", json{{"options", {{"source_pdf", source_},
                                                             {"output_dir", path(c.folder)},
                                                             {"page_ranges", c.ranges}}}});
    EXPECT_FALSE(answer.ok) << answer.payload;
    const auto event = failure_event(before, c.outcome, "PDF_SPLIT", source_);
    // Rows that expect no event have no details to compare.
    if (!event) continue;
    // Both sides are parsed values, so the order of the keys in the stored details does not matter
    // here.
    EXPECT_EQ(json::parse(event->payload_json), (json{{"error", answer.payload},
                                                     {"output_dir", path(c.folder)},
                                                     {"output_dir_created", c.created},
                                                     {"files_written", c.written},
                                                     {"files_replaced", c.replaced}}));
  }
  // The piece placed before the refusal is still a complete, readable PDF with the first page.
  EXPECT_EQ(qrv_test::page_texts(path("pieces/report_part_01_1.pdf")), (std::vector<std::string>{"P1"}));
  EXPECT_FALSE(fs::exists(path("fresh")));
  // The chain must still verify with the events of the failed splits in it.
  EXPECT_EQ(call("verify_audit_chain").payload, "true");
}

}  // namespace

// JSON records of the e-mail and document-intelligence commands: the EmailInspection (with its
// EmailAttachment elements) that inspect_email_file answers, and the DocumentIntelligenceReport
// that analyze_document_intelligence answers and writes as its audit details. Both are only
// written.
//
// Thread contract: tables are immutable; readers and writers are pure functions.
#pragma once

#include "core/productivity/ai_intelligence.h"
#include "core/productivity/email.h"
#include "core/records/record.h"

namespace corvane::productivity {

inline auto record_table(std::type_identity<EmailAttachment>) {
  using records::field;
  using R = EmailAttachment;
  return records::make_record("EmailAttachment", field("filename", &R::filename),
                              field("content_type", &R::content_type), field("size_bytes", &R::size_bytes));
}

inline auto record_table(std::type_identity<EmailInspection>) {
  using records::field;
  using R = EmailInspection;
  return records::make_record("EmailInspection", field("file_path", &R::file_path), field("from", &R::from),
                              field("to", &R::to), field("cc", &R::cc), field("subject", &R::subject),
                              field("date", &R::date), field("headers_count", &R::headers_count, records::codec::usize),
                              field("body_snippet", &R::body_snippet), field("attachments", &R::attachments));
}

inline auto record_table(std::type_identity<DocumentIntelligenceReport>) {
  using records::field;
  using R = DocumentIntelligenceReport;
  return records::make_record(
      "DocumentIntelligenceReport", field("file_path", &R::file_path), field("file_type", &R::file_type),
      field("word_count", &R::word_count, records::codec::usize), field("detected_category", &R::detected_category),
      field("confidence_score", &R::confidence_score), field("key_topics", &R::key_topics),
      field("abstract_summary", &R::abstract_summary), field("format_recommendation", &R::format_recommendation),
      field("is_ai_generated", &R::is_ai_generated), field("explanation", &R::explanation),
      field("requires_human_review", &R::requires_human_review),
      field("matched_keywords", &R::matched_keywords, records::codec::usize),
      field("text_truncated", &R::text_truncated));
}

}  // namespace corvane::productivity

// The e-mail and document-intelligence commands. inspect_email_file only reads and appends no
// audit event; analyze_document_intelligence appends one after success, with the path exactly
// as sent (not cleaned) as its resource and the report as its details. Its opt-in is checked
// by the engine before the path is looked at.
#include "app/commands/command_groups.h"
#include "core/productivity/ai_intelligence.h"
#include "core/productivity/email.h"
#include "core/records/productivity_records.h"

namespace corvane::commands {

namespace productivity = corvane::productivity;
using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> productivity_command_specs() {
  return {
      command("inspect_email_file", takes(arg<std::string>("path")),
              [](const std::string& path) { return productivity::inspect_email_file_job(path); }),
      command("analyze_document_intelligence", takes(arg<std::string>("path"), arg<bool>("optIn")),
              [](const std::string& path, const bool& opt_in) {
                return productivity::analyze_document_intelligence_job(path, opt_in);
              })
          .audit("DOCUMENT_INTELLIGENCE_ANALYZE",
                 [](const productivity::DocumentIntelligenceReport&, const std::string& path, const bool&) {
                   return path;
                 }),
  };
}

}  // namespace corvane::commands

// The job commands: create_job, cancel_job, get_job and list_jobs. None is audited by the
// dispatcher; the orchestrator appends its own SYSTEM events for creation and cancellation.
#include <limits>

#include "app/commands/command_groups.h"
#include "core/jobs/job_store.h"
#include "core/records/core_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;
using dispatch::CommandOutcome;
using dispatch::CommandSuccess;
using corvane::util::Uuid;

constexpr std::uint64_t kDefaultListLimit = 50;

// The `id` argument as a UUID: "Invalid UUID: <reason>" when it does not parse.
std::expected<Uuid, std::string> take_job_id(const records::ArgObject& args, std::string_view command) {
  auto text = records::take_required(args, command, "id", records::read_text);
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = Uuid::parse(*text);
  if (!id) return std::unexpected("Invalid UUID: " + id.error());
  return *id;
}

CommandOutcome create_job(const AppState& state, const records::ArgObject& args) {
  auto payload = records::take_required(args, "create_job", "payload", records::deserialize_create_job_payload);
  if (!payload) return std::unexpected(std::move(payload.error()));
  auto job_type = records::deserialize_job_type(payload->job_type);
  if (!job_type) return std::unexpected("Invalid job type: " + job_type.error());
  auto job = dispatch::core_result(state.orchestrator->create_job(*job_type, std::move(payload->title),
                                                                   std::move(payload->source_path),
                                                                   std::move(payload->destination_path),
                                                                   payload->requires_elevation));
  if (!job) return std::unexpected(std::move(job.error()));
  return CommandSuccess{records::json_text(*job)};
}

CommandOutcome cancel_job(const AppState& state, const records::ArgObject& args) {
  auto id = take_job_id(args, "cancel_job");
  if (!id) return std::unexpected(std::move(id.error()));
  if (auto cancelled = dispatch::core_result(state.orchestrator->cancel_job(*id)); !cancelled) {
    return std::unexpected(std::move(cancelled.error()));
  }
  return CommandSuccess{"null"};
}

CommandOutcome get_job(const AppState& state, const records::ArgObject& args) {
  auto id = take_job_id(args, "get_job");
  if (!id) return std::unexpected(std::move(id.error()));
  auto job = dispatch::core_result(corvane::jobs::get_job(state.database(), *id));
  if (!job) return std::unexpected(std::move(job.error()));
  return CommandSuccess{*job ? records::json_text(**job) : std::string("null")};
}

CommandOutcome list_jobs(const AppState& state, const records::ArgObject& args) {
  auto limit = records::take_optional(args, "list_jobs", "limit", records::read_u64);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // Any u64 is accepted; beyond the signed range it means "every row", as it does in SQLite.
  constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto clamped = static_cast<std::int64_t>(std::min(limit->value_or(kDefaultListLimit), kMaxLimit));
  auto jobs = dispatch::core_result(corvane::jobs::list_jobs(state.database(), clamped));
  if (!jobs) return std::unexpected(std::move(jobs.error()));
  return CommandSuccess{records::json_text(*jobs)};
}

}  // namespace

std::vector<dispatch::CommandSpec> job_command_specs() {
  return {
      {"create_job", "", create_job},
      {"cancel_job", "", cancel_job},
      {"get_job", "", get_job},
      {"list_jobs", "", list_jobs},
  };
}

}  // namespace corvane::commands

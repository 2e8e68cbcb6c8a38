// The job commands: create_job, cancel_job, get_job and list_jobs. None is audited by its
// row; the orchestrator appends its own SYSTEM events for creation and cancellation.
#include <algorithm>
#include <limits>
#include <utility>

#include "app/commands/command_groups.h"
#include "core/jobs/job_store.h"
#include "core/records/core_records.h"

namespace corvane::commands {
namespace {

namespace records = corvane::records;
using corvane::util::Uuid;

constexpr std::uint64_t kDefaultListLimit = 50;

// The `id` argument as a UUID: "Invalid UUID: <reason>" when it does not parse.
std::expected<Uuid, std::string> job_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return std::unexpected("Invalid UUID: " + id.error());
  return *id;
}

// The payload with its job type read: "Invalid job type: <reason>" when it names no kind.
std::expected<std::pair<jobs::JobType, records::CreateJobPayload>, std::string> job_request(
    records::CreateJobPayload payload) {
  auto job_type = records::read_enum_from_quoted_text<jobs::JobType>(payload.job_type);
  if (!job_type) return std::unexpected("Invalid job type: " + job_type.error());
  return std::pair{*job_type, std::move(payload)};
}

}  // namespace

using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> job_command_specs() {
  using Request = std::pair<jobs::JobType, records::CreateJobPayload>;
  return {
      command("create_job", takes(arg<records::CreateJobPayload>("payload").then(job_request)),
              [](const AppState& state, Request& request) {
                auto& [job_type, payload] = request;
                return state.orchestrator->create_job(job_type, std::move(payload.title), std::move(payload.source_path),
                                                      std::move(payload.destination_path), payload.requires_elevation);
              }),
      command("cancel_job", takes(arg<std::string>("id").then(job_id)),
              [](const AppState& state, const Uuid& id) { return state.orchestrator->cancel_job(id); }),
      command("get_job", takes(arg<std::string>("id").then(job_id)),
              [](const AppState& state, const Uuid& id) { return corvane::jobs::get_job(state.database(), id); }),
      command("list_jobs", takes(optional_arg<std::uint64_t>("limit")),
              [](const AppState& state, const std::optional<std::uint64_t>& limit) {
                // Any u64 is accepted; beyond the signed range it means "every row", as it does in SQLite.
                constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
                return corvane::jobs::list_jobs(state.database(), static_cast<std::int64_t>(std::min(limit.value_or(kDefaultListLimit), kMaxLimit)));
              }),
  };
}

}  // namespace corvane::commands

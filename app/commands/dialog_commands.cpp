// select_file, select_files, select_folder, select_save_file: the native dialogs asked for
// from the page. Each blocks its worker until the user closes the dialog (the pool starts
// another worker for other calls meanwhile), reads no database, and records no audit event
// and no log line. Without a dialog service, or when the dialog fails, the answer is null
// as for a cancel. The calling window owns the dialog, so these engine calls take the
// CallContext.
#include "app/commands/dialog_commands.h"

#include <filesystem>

#include "app/commands/command_groups.h"
#include "core/records/core_records.h"
#include "core/util/text.h"

namespace corvane::commands {

namespace records = corvane::records;
using corvane::platform::dialogs::DialogSettings;

corvane::platform::dialogs::DialogSettings build_file_dialog(std::string_view window_label,
                                                        const std::optional<std::string>& title,
                                                        const std::optional<std::vector<records::DialogFilter>>& filters) {
  DialogSettings settings;
  settings.owner_window = std::string(window_label);
  settings.title = title;
  if (filters) {
    for (const auto& filter : *filters) settings.filters.push_back({filter.name, filter.extensions});
  }
  return settings;
}

namespace {

using Title = std::optional<std::string>;
using Filters = std::optional<std::vector<records::DialogFilter>>;

std::optional<std::string> path_answer(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return corvane::util::path_text(*path);
}

std::optional<std::vector<std::string>> paths_answer(const std::optional<std::vector<std::filesystem::path>>& paths) {
  if (!paths) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(paths->size());
  for (const auto& path : *paths) out.push_back(corvane::util::path_text(path));
  return out;
}

}  // namespace

using namespace dispatch::rows;

std::vector<dispatch::CommandSpec> dialog_command_specs() {
  return {
      command("select_file", takes(optional_arg<std::string>("title"), optional_arg<std::vector<records::DialogFilter>>("filters")),
              [](const AppState& state, const CallContext& call, const Title& title, const Filters& filters) {
                if (!state.dialogs) return path_answer(std::nullopt);
                return path_answer(state.dialogs->open_file(build_file_dialog(call.window_label, title, filters)));
              }),
      command("select_files", takes(optional_arg<std::string>("title"), optional_arg<std::vector<records::DialogFilter>>("filters")),
              [](const AppState& state, const CallContext& call, const Title& title, const Filters& filters) {
                if (!state.dialogs) return paths_answer(std::nullopt);
                return paths_answer(state.dialogs->open_files(build_file_dialog(call.window_label, title, filters)));
              }),
      command("select_folder", takes(optional_arg<std::string>("title")),
              [](const AppState& state, const CallContext& call, const Title& title) {
                if (!state.dialogs) return path_answer(std::nullopt);
                return path_answer(state.dialogs->pick_folder(build_file_dialog(call.window_label, title, std::nullopt)));
              }),
      command("select_save_file",
              takes(optional_arg<std::string>("title"), optional_arg<std::string>("defaultName"),
                    optional_arg<std::vector<records::DialogFilter>>("filters")),
              [](const AppState& state, const CallContext& call, const Title& title, const Title& default_name,
                 const Filters& filters) {
                if (!state.dialogs) return path_answer(std::nullopt);
                DialogSettings settings = build_file_dialog(call.window_label, title, filters);
                settings.proposed_name = default_name;
                return path_answer(state.dialogs->save_file(settings));
              }),
  };
}

}  // namespace corvane::commands

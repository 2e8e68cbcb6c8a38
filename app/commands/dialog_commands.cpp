// select_file, select_files, select_folder, select_save_file: the native dialogs asked for
// from the page. Each blocks its worker until the user closes the dialog (the pool starts
// another worker for other calls meanwhile), reads no database, and records no audit event
// and no log line. Without a dialog service, or when the dialog fails, the answer is null
// as for a cancel.
#include "app/commands/dialog_commands.h"

#include <filesystem>

#include "app/commands/command_groups.h"
#include "core/records/args.h"
#include "core/records/json_writer.h"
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

using records::ArgObject;
using Outcome = dispatch::CommandOutcome;

records::ReadResult<std::vector<records::DialogFilter>> read_filters(const records::Json& value) {
  return records::read_array(value, records::deserialize_dialog_filter);
}

Outcome path_answer(const std::optional<std::filesystem::path>& path) {
  if (!path) return dispatch::CommandSuccess{"null"};
  records::JsonWriter writer;
  writer.string(corvane::util::path_text(*path));
  return dispatch::CommandSuccess{writer.take()};
}

Outcome paths_answer(const std::optional<std::vector<std::filesystem::path>>& paths) {
  if (!paths) return dispatch::CommandSuccess{"null"};
  records::JsonWriter writer;
  writer.begin_array();
  for (const auto& path : *paths) writer.string(corvane::util::path_text(path));
  writer.end_array();
  return dispatch::CommandSuccess{writer.take()};
}

// title, then filters: the open dialogs' arguments in reading order.
std::expected<DialogSettings, std::string> read_open_settings(const ArgObject& args, const dispatch::CallContext& call) {
  auto title = records::take_optional(args, call.command, "title", records::read_text);
  if (!title) return std::unexpected(std::move(title.error()));
  auto filters = records::take_optional(args, call.command, "filters", read_filters);
  if (!filters) return std::unexpected(std::move(filters.error()));
  return build_file_dialog(call.window_label, *title, *filters);
}

Outcome select_file(const AppState& state, const ArgObject& args, const dispatch::CallContext& call) {
  auto settings = read_open_settings(args, call);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!state.dialogs) return path_answer(std::nullopt);
  return path_answer(state.dialogs->open_file(*settings));
}

Outcome select_files(const AppState& state, const ArgObject& args, const dispatch::CallContext& call) {
  auto settings = read_open_settings(args, call);
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!state.dialogs) return paths_answer(std::nullopt);
  return paths_answer(state.dialogs->open_files(*settings));
}

Outcome select_folder(const AppState& state, const ArgObject& args, const dispatch::CallContext& call) {
  auto title = records::take_optional(args, call.command, "title", records::read_text);
  if (!title) return std::unexpected(std::move(title.error()));
  if (!state.dialogs) return path_answer(std::nullopt);
  return path_answer(state.dialogs->pick_folder(build_file_dialog(call.window_label, *title, std::nullopt)));
}

Outcome select_save_file(const AppState& state, const ArgObject& args, const dispatch::CallContext& call) {
  auto title = records::take_optional(args, call.command, "title", records::read_text);
  if (!title) return std::unexpected(std::move(title.error()));
  auto default_name = records::take_optional(args, call.command, "defaultName", records::read_text);
  if (!default_name) return std::unexpected(std::move(default_name.error()));
  auto filters = records::take_optional(args, call.command, "filters", read_filters);
  if (!filters) return std::unexpected(std::move(filters.error()));
  if (!state.dialogs) return path_answer(std::nullopt);
  DialogSettings settings = build_file_dialog(call.window_label, *title, *filters);
  settings.proposed_name = *default_name;
  return path_answer(state.dialogs->save_file(settings));
}

}  // namespace

std::vector<dispatch::CommandSpec> dialog_command_specs() {
  return {
      {"select_file", "", nullptr, select_file},
      {"select_files", "", nullptr, select_files},
      {"select_folder", "", nullptr, select_folder},
      {"select_save_file", "", nullptr, select_save_file},
  };
}

}  // namespace corvane::commands

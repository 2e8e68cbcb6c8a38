// The end-to-end test program's dialogs: instead of showing a dialog, each call takes the
// first line of the file named by QRV_E2E_DIALOG_SCRIPT and answers it as the user's choice.
// The line is removed, so the file is a queue that the test may refill at any time:
//   "/some/path"           one chosen path (select_files: a list of that one path)
//   ["/a", "/b"]           several paths (the single-path dialogs take none of it)
//   null, or an empty line, or no line left, or no file: cancelled
// When QRV_E2E_DIALOG_LOG is set, every request is appended to that file as one JSON line
// {"kind","owner","title","filters":[{"label","extensions"}],"proposed_name"} so that a test
// can check what the page asked for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/program_dialogs.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::platform::dialogs::DialogSettings;
using Paths = std::vector<fs::path>;

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

class ScriptedDialogService final : public corvane::platform::dialogs::DialogService {
 public:
  std::optional<fs::path> open_file(const DialogSettings& settings) override {
    return single(answer("open_file", settings));
  }
  std::optional<Paths> open_files(const DialogSettings& settings) override { return answer("open_files", settings); }
  std::optional<fs::path> pick_folder(const DialogSettings& settings) override {
    return single(answer("pick_folder", settings));
  }
  std::optional<fs::path> save_file(const DialogSettings& settings) override {
    return single(answer("save_file", settings));
  }

 private:
  static std::optional<fs::path> single(std::optional<Paths> paths) {
    if (!paths || paths->size() != 1) return std::nullopt;
    return paths->front();
  }

  std::optional<Paths> answer(const char* kind, const DialogSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_request(kind, settings);
    const auto line = pop_line();
    if (!line || line->empty()) return std::nullopt;
    const auto value = nlohmann::json::parse(*line, nullptr, false);
    if (value.is_string()) return Paths{fs::path(value.get<std::string>())};
    if (value.is_array() && std::string_view(kind) == "open_files") {
      Paths paths;
      for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        paths.emplace_back(item.get<std::string>());
      }
      return paths;
    }
    if (!value.is_null()) std::fprintf(stderr, "corvane-e2e: dialog script line not understood: %s\n", line->c_str());
    return std::nullopt;
  }

  // The script's first line, which is removed from the file (through a rename, so that a
  // reader never sees half a file).
  static std::optional<std::string> pop_line() {
    const auto script = environment("QRV_E2E_DIALOG_SCRIPT");
    if (!script) return std::nullopt;
    std::ifstream in(*script, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    in.close();
    std::string text = content.str();
    if (text.empty()) return std::nullopt;
    const auto end = text.find('\n');
    std::string first = text.substr(0, end);
    if (!first.empty() && first.back() == '\r') first.pop_back();
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    const std::string temporary = *script + ".next";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << rest;
    }
    std::error_code ignored;
    fs::rename(temporary, *script, ignored);
    return first;
  }

  static void log_request(const char* kind, const DialogSettings& settings) {
    const auto log = environment("QRV_E2E_DIALOG_LOG");
    if (!log) return;
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& filter : settings.filters) {
      filters.push_back({{"label", filter.label}, {"extensions", filter.extensions}});
    }
    nlohmann::json entry = {
        {"kind", kind},
        {"owner", settings.owner_window},
        {"title", settings.title ? nlohmann::json(*settings.title) : nlohmann::json(nullptr)},
        {"filters", filters},
        {"proposed_name", settings.proposed_name ? nlohmann::json(*settings.proposed_name) : nlohmann::json(nullptr)},
    };
    std::ofstream out(*log, std::ios::binary | std::ios::app);
    out << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }

  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<corvane::platform::dialogs::DialogService> make_program_dialog_service() {
  return std::make_shared<ScriptedDialogService>();
}

}  // namespace corvane

// The fixture every command test shares: a temporary folder per test that QRV_DATA_DIR points
// into (the database start-up opens lives there), HOME and the XDG folders in a temporary
// folder of the test process, the program's own name table and dispatcher with the
// production audit hook, call-by-name helpers and the ledger's events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/dispatch/dispatcher.h"
#include "app/startup.h"
#include "core/audit/audit.h"
#include "core/db/db.h"
#include "platform/process/process.h"
#include "tests/unit/test_support.h"

namespace qrv_test {

// Sets one environment variable for the object's lifetime and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// HOME and the XDG folders of the test process, made once: GLib reads them only on first
// use (the trash does), so each test pointing them elsewhere would leave it a removed folder.
inline const std::filesystem::path& process_home() {
  static const TempDir folder;
  static const bool made = [] {
    for (const char* sub : {"home", "xdg/data", "xdg/config", "xdg/cache"}) {
      std::filesystem::create_directories(folder.path() / sub);
    }
    return true;
  }();
  (void)made;
  return folder.path();
}

class CommandTest : public ::testing::Test {
 protected:
  using Answer = corvane::platform::shell::Answer;

  void SetUp() override { build_app(); }

  // (Re)builds the state and the dispatcher on the test's database; `dialogs` null: no
  // dialog can be shown. The dispatcher's pool starts with `workers` threads.
  void build_app(std::shared_ptr<corvane::platform::dialogs::DialogService> dialogs = nullptr,
                 std::size_t workers = 2) {
    dispatcher_.reset();
    state_.reset();
    auto storage = corvane::startup::open_storage(corvane::startup::resolve_database_path_from_environment());
    ASSERT_TRUE(storage) << storage.error();
    ASSERT_TRUE(storage->status.persistent) << storage->status.warning.value_or("");
    state_ = corvane::startup::build_app_state(std::move(*storage), std::move(dialogs));
    pool_ = std::make_shared<corvane::runtime::ElasticPool>(workers);
    auto created = corvane::dispatch::Dispatcher::create(state_, corvane::commands::command_table(),
                                                         corvane::commands::audit_hook(), pool_);
    ASSERT_TRUE(created) << created.error();
    dispatcher_ = std::move(*created);
  }

  // The test's own folder; the database lives in data_folder(), below it.
  const std::filesystem::path& folder() const { return root_.path(); }
  std::filesystem::path data_folder() const { return root_.path() / "data"; }
  const corvane::db::Database& db() const { return state_->database(); }

  // Runs one call to its end on this thread.
  Answer call(const std::string& name, const std::string& args = "{}") { return dispatcher_->call_blocking(name, args); }
  Answer call(const std::string& name, const char* args) { return dispatcher_->call_blocking(name, args); }
  Answer call(const std::string& name, const nlohmann::json& args) { return dispatcher_->call_blocking(name, args.dump()); }

  // Sends a call through the shell's asynchronous path, as the page does.
  std::future<Answer> invoke(const std::string& name, const std::string& args, const std::string& window = "main",
                             bool bytes = false) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    corvane::platform::shell::Call call;
    call.command = name;
    call.args_json = args;
    call.window_label = window;
    call.bytes_payload = bytes;
    EXPECT_TRUE(dispatcher_->invoke(call, [answered](Answer answer) { answered->set_value(std::move(answer)); }))
        << name;
    return future;
  }

#ifdef QRV_SYNC_PROBE
  // Options for a qrv-call run on this test's database whose flushes the flush-logging library
  // writes to `log` (the sanitizer's link-order check would refuse the preloaded library).
  corvane::platform::process::RunOptions flush_logged_run(const std::filesystem::path& log) const {
    corvane::platform::process::RunOptions run_options;
    const char* asan = std::getenv("ASAN_OPTIONS");
    run_options.environment = {{"QRV_DATA_DIR", data_folder().string()},
                               {"LD_PRELOAD", QRV_SYNC_PROBE},
                               {"QRV_SYNC_LOG", log.string()},
                               {"QRV_LOG", std::nullopt},
                               {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    run_options.time_limit = std::chrono::seconds(60);
    return run_options;
  }
#endif

  // Every event of the ledger, newest first.
  std::vector<corvane::audit::AuditEvent> events() const {
    auto all = corvane::audit::get_audit_events(db(), -1);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<corvane::audit::AuditEvent>{};
  }
  std::int64_t event_count() const { return static_cast<std::int64_t>(events().size()); }
  corvane::audit::AuditEvent newest() const {
    auto list = corvane::audit::get_audit_events(db(), 1);
    EXPECT_TRUE(list && list->size() == 1);
    return list && !list->empty() ? list->front() : corvane::audit::AuditEvent{};
  }

  // The event a failed call appended since the ledger held `before` events. Without an
  // `outcome` there must be none (a failure that changed nothing appends nothing); with one,
  // exactly one, of `action` on `resource` with that outcome, whose details the caller checks.
  // Empty when there is none or a check failed.
  std::optional<corvane::audit::AuditEvent> failure_event(std::int64_t before, const char* outcome,
                                                          std::string_view action, std::string_view resource) const {
    if (!outcome) {
      EXPECT_EQ(event_count(), before) << "a failure that changed nothing appends nothing";
      return std::nullopt;
    }
    const std::int64_t count = event_count();
    EXPECT_EQ(count, before + 1);
    if (count != before + 1) return std::nullopt;
    auto event = newest();
    EXPECT_EQ(event.action, action);
    EXPECT_EQ(event.resource_id, resource);
    EXPECT_EQ(event.outcome, outcome);
    return event;
  }

  TempDir root_;
  ScopedEnv data_dir_{"QRV_DATA_DIR", (root_.path() / "data").string()};
  ScopedEnv home_{"HOME", (process_home() / "home").string()};
  ScopedEnv xdg_data_{"XDG_DATA_HOME", (process_home() / "xdg/data").string()};
  ScopedEnv xdg_config_{"XDG_CONFIG_HOME", (process_home() / "xdg/config").string()};
  ScopedEnv xdg_cache_{"XDG_CACHE_HOME", (process_home() / "xdg/cache").string()};
  std::shared_ptr<const corvane::commands::AppState> state_;
  std::shared_ptr<corvane::runtime::ElasticPool> pool_;
  std::shared_ptr<corvane::dispatch::Dispatcher> dispatcher_;
};

}  // namespace qrv_test

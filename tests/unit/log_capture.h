// Captures the lines one log target writes while the object lives (at info level and above).
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "core/util/log.h"

namespace qrv_test {

// Adds a ring buffer sink to the target's logger, whose other sinks go on receiving the same
// lines. The buffer holds 64 messages, so older ones drop out once more arrive. The logger's level
// is saved first and put back at the end.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), logger_(corvane::log::get(target)) {
    level_ = logger_->level();
    logger_->set_level(spdlog::level::info);
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    // This removes whichever sink is last, so captures sharing a logger must end in reverse order
    // of creation.
    logger_->sinks().pop_back();
    logger_->set_level(level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      if (!line.empty() && line.back() == '\n') line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum level_;
};

}  // namespace qrv_test

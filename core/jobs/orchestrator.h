// JobOrchestrator: the job engine. It owns the one Database handle from start-up on (every
// command reaches the database through it) and keeps the registry from job id to
// cancellation token.
//
// Thread contract: shared by every command task. The token registry has its own mutex, held
// only to insert, look up or remove a token and never together with the database mutex.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "core/db/db.h"

namespace qrv_core::jobs {

class JobOrchestrator {
 public:
  explicit JobOrchestrator(db::Database database) : database_(std::move(database)) {}

  const db::Database& database() const { return database_; }

 private:
  db::Database database_;
  mutable std::mutex tokens_mutex_;
  std::unordered_map<std::string, std::stop_source> tokens_;
};

}  // namespace qrv_core::jobs

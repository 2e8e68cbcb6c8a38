// Audit ledger throughput on a file database: the append rate at the start and at the end of
// 100,000 appends (the newest-hash lookup must stay an index seek as the ledger grows) and
// the time of one verification walk over all of them.
//
// Usage: qrv_bench_audit [event count]   (run by hand; not part of the test suite)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/audit/audit.h"
#include "core/db/db.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot distort the rates.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long total = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
  // The default of 100000 gives windows of 10000, and 50 events give windows of 5. Below 10 the
  // division yields 0 and the run is refused, as is text that strtol reads as 0.
  const long window = total < 100000 ? total / 10 : 10000;
  if (total <= 0 || window <= 0) {
    std::fprintf(stderr, "event count must be at least 10\n");
    return 2;
  }

  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "qrv-bench-audit-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = pattern;
  int status = 0;
  {
    auto db = corvane::db::open_database_file(folder / "qrv_core.db");
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message().c_str());
      return 1;
    }
    const std::string payload =
        R"({"id":"6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f","status":"completed","bytes_total":1048576,)"
        R"("bytes_processed":1048576,"source_path":"/home/user/Documents/report-final.pdf"})";

    double first_seconds = 0;
    double last_seconds = 0;
    auto window_start = Clock::now();
    for (long i = 0; i < total; ++i) {
      // Restarts the clock for the last window: with the defaults, at i = 90000. The first window
      // was read at i = 9999, and since a window is at most a tenth of the total, the two never
      // overlap.
      if (i == total - window) window_start = Clock::now();
      auto id = corvane::audit::record_audit_event(*db, "OPERATOR", "PDF_MERGE",
                                                    "/home/user/out/merged-" + std::to_string(i) + ".pdf",
                                                    "SUCCESS", payload);
      if (!id) {
        std::fprintf(stderr, "append %ld failed: %s\n", i, id.error().message().c_str());
        status = 1;
        break;
      }
      if (i == window - 1) first_seconds = seconds_since(window_start);
    }
    last_seconds = seconds_since(window_start);

    if (status == 0) {
      const double first_rate = window / first_seconds;
      const double last_rate = window / last_seconds;
      std::printf("appends: %ld events\n", total);
      std::printf("first %ld: %.0f appends/s\n", window, first_rate);
      std::printf("last %ld:  %.0f appends/s\n", window, last_rate);
      // A value near 1 means appends stayed as fast as the ledger grew; 5000 appends/s falling to
      // 4000 prints 0.80.
      std::printf("last/first rate ratio: %.2f\n", last_rate / first_rate);

      const auto verify_start = Clock::now();
      auto intact = corvane::audit::verify_audit_chain(*db);
      const double verify_seconds = seconds_since(verify_start);
      // Two separate outcomes: no value means the walk itself failed, while a value of false means
      // it finished and found the chain broken. Both end with exit status 1.
      if (!intact) {
        std::fprintf(stderr, "verify failed: %s\n", intact.error().message().c_str());
        status = 1;
      } else {
        std::printf("verify_audit_chain over %ld events: %.3f s (%s)\n", total, verify_seconds,
                    *intact ? "intact" : "BROKEN");
        if (!*intact) status = 1;
      }
    }
  }
  // A failed clean-up is ignored so that the exit status speaks for the measurement alone.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return status;
}

// A disk that fills up while recording: every write the outbox cannot make is reported (once per
// kind in the log, always in the agent's status), the session's totals count only what was
// stored, and recording carries on as soon as there is room again. The full disk is a limit on
// the size of the files this process may write (RLIMIT_FSIZE), which a test can set and lift.
#ifndef _WIN32

#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "monitoring/activity_events.h"
#include "monitoring_fixture.h"

namespace corvane::testing {
namespace {

class FileSizeLimit {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  void limit_to(std::uintmax_t bytes) {
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  void lift() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = SIG_DFL;
};

TEST_F(MonitoringFixture, AFullDiskIsReportedTotalsCountWhatWasStoredAndRecordingResumes) {
  std::vector<std::string> reported;
  app.outbox->set_failure_reporter(
      [&](std::string_view kind, std::string_view) { reported.emplace_back(kind); });
  begin_session();
  const auto idle = [&](int seconds) {
    const auto start = sim.clock.now();
    advance(std::chrono::seconds{seconds});
    record_inactivity_event("s1", "idle", start, sim.clock.now(), app.outbox.get(), ctx);
  };
  idle(10);
  ASSERT_EQ(ctx.totals().idle, 10u);

  FileSizeLimit disk;
  const auto wal = sim.dir / "outbox.db-wal";
  disk.limit_to(
      std::max(std::filesystem::file_size(wal), std::filesystem::file_size(sim.dir / "outbox.db")));
  idle(20);
  idle(30);
  EXPECT_EQ(ctx.totals().idle, 10u);
  EXPECT_EQ(app.outbox->write_health().failures, 2);
  EXPECT_TRUE(app.outbox->write_health().failing);
  EXPECT_EQ(reported.size(), 1u) << "one report per kind of failure";

  disk.lift();
  idle(40);
  EXPECT_FALSE(app.outbox->write_health().failing);
  EXPECT_EQ(ctx.totals().idle, 50u);
  std::int64_t stored = 0;
  for (const auto& event : queued("activity_events", "idle"))
    stored += event["duration_seconds"].get<std::int64_t>();
  EXPECT_EQ(stored, 50);
}

}  // namespace
}  // namespace corvane::testing

#endif

#pragma once

#include "app/app_state.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_platform.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// An AppState built from the sim platform, a manual clock and a captured log: no secret service,
// no real workstation, no compiled-in backend. Requests go to `sim.http` unless the test hands in
// another backend.
struct SimApp {
  explicit SimApp(UtcTime start = UtcTime{std::chrono::seconds{1'741'075'200}})
      : clock(start), app(clock, sim.bundle(), settings(sim, dir), captured.log()) {}
  SimApp(UtcTime start, BackendConfig backend)
      : clock(start),
        app(clock, sim.bundle(), {"com.corvane.test", std::move(backend), dir / "last_user.txt"},
            captured.log()) {}

  // Settings of the test's own; an empty `last_user_file` is set to the test's folder.
  SimApp(UtcTime start, AppSettings own)
      : clock(start), app(clock, sim.bundle(), with_folder(std::move(own), dir), captured.log()) {}

  static AppSettings with_folder(AppSettings own, const TempDir& dir) {
    if (!own.last_user_file) own.last_user_file = dir / "last_user.txt";
    return own;
  }
  static AppSettings settings(platform::SimPlatform& sim, const TempDir& dir) {
    BackendConfig backend{"http://127.0.0.1:9", "test-project-key"};
    backend.transport = sim.http;
    return {"com.corvane.test", std::move(backend), dir / "last_user.txt"};
  }

  TempDir dir;
  platform::ManualClock clock;
  platform::SimPlatform sim;
  CapturedLog captured{clock};
  AppState app;
};

}  // namespace corvane::testing

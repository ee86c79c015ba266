#include "util/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, ARequestWakesASleeperAndReachesLinkedSignalsOnly) {
  StopSignal agent;
  StopSignal run;
  StopSignal loop;
  StopSignal unlinked;
  const StopSignal::Link from_agent(agent, loop);
  const StopSignal::Link from_run(run, loop);
  std::optional<StopSignal::Link> gone(std::in_place, run, unlinked);
  gone.reset();

  std::thread sleeper([&] { EXPECT_TRUE(loop.sleep_for(1h)); });
  run.request();
  sleeper.join();
  EXPECT_TRUE(loop.requested());
  EXPECT_FALSE(agent.requested());
  EXPECT_FALSE(unlinked.requested());
  EXPECT_FALSE(StopSignal{}.sleep_for(1ms));
}

TEST(StopSignal, ALinkToAParentAlreadyRequestedRequestsTheChildAtOnce) {
  StopSignal parent;
  parent.request();
  parent.request();
  StopSignal child;
  const StopSignal::Link link(parent, child);
  EXPECT_TRUE(child.requested());
  EXPECT_TRUE(child.sleep_for(1h));
}

TEST(StopSignal, ACallbackRunsOnceWhileRegisteredAndAtOnceWhenRegisteredLate) {
  StopSignal stop;
  int runs = 0;
  int gone_runs = 0;
  const StopSignal::Callback callback(stop, [&] { ++runs; });
  std::optional<StopSignal::Callback> gone(std::in_place, stop, [&] { ++gone_runs; });
  gone.reset();
  EXPECT_EQ(runs, 0);

  std::thread([&] { stop.request(); }).join();
  stop.request();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(gone_runs, 0);

  int late_runs = 0;
  const StopSignal::Callback late(stop, [&] { ++late_runs; });
  EXPECT_EQ(late_runs, 1);
}

// The loops' shape: a child linked, requested from another thread, and unlinked and destroyed as
// soon as the sleeper sees the stop, while the requesting thread may still be in request().
TEST(StopSignal, AChildEndsWhileItsParentIsBeingRequested) {
  for (int i = 0; i < 200; ++i) {
    StopSignal parent;
    std::thread loop([&] {
      StopSignal stop;
      const StopSignal::Link link(parent, stop);
      while (!stop.sleep_for(1h)) {
      }
    });
    parent.request();
    loop.join();
  }
}

}  // namespace
}  // namespace corvane

#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_server.h"
#include "syncer_fixture.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i)
    std::this_thread::sleep_for(5ms);
  return done();
}

// The task on a real connection: with the lowest draw its first pass needs no clock movement, and
// a stop ends the request in progress (which then costs the row nothing) and the task.
TEST(SyncerRun, FirstPassAtTheDrawnPointAndStopEndsTheRequestInProgress) {
  ScriptedServer server([](const RecordedRequest&) {
    ScriptedResponse never = text_response(201, "");
    never.delay = 10min;
    return never;
  });
  BackendConfig backend{server.origin(), "anon-key"};
  SimApp sim(UtcTime{std::chrono::seconds{1'741'075'200}}, backend);
  auto store = OutboxStore::open(sim.dir / "outbox.db", sim.clock);
  ASSERT_TRUE(store) << store.error();
  sim.app.outbox = *store;
  const auto row = sim.app.outbox->enqueue("activity_events", "INSERT", "ev-1", R"({"id":"ev-1"})");
  ASSERT_TRUE(row);
  sim.app.token_manager->set_tokens("tok-1", "rt-1", 3600, "user-1", "ana@corvane.test");

  RecordedEvents events;
  StopSignal stop;
  std::thread task([&] {
    OutboxSyncer syncer({.clock = sim.clock,
                         .auth = sim.app.auth_services(),
                         .outbox = sim.app.outbox,
                         .monitoring = sim.app.monitoring,
                         .session_state = sim.app.session_state,
                         .events = events,
                         .cancel = &stop,
                         .uniform = [] { return 0.0; }});
    syncer.run(stop);
  });
  EXPECT_TRUE(wait_until([&] { return server.count("/rest/v1/activity_events") == 1; }));
  stop.request();
  task.join();
  auto stats = sim.app.outbox->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->pending, 1);
  EXPECT_EQ(stats->failed, 0);
}

}  // namespace
}  // namespace corvane::testing

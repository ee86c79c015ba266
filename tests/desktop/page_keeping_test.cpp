// What both window shells share about letting the page go while the window is hidden: when it may
// go, and which of the core's events the next page still gets.
#include <gtest/gtest.h>

#include "shell/web_host/grant_table.h"
#include "shell/web_host/page_release.h"
#include "shell/web_host/pending_events.h"

namespace corvane::web_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> names(const std::vector<PendingEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.name);
  return out;
}

TEST(PendingEvents, OnlyTheLatestAuthStateIsKeptOtherEventsInOrder) {
  PendingEvents pending;
  pending.add("auth-expired", {{"reason", "no_credentials"}});
  pending.add("other", 1);
  pending.add("auth-recovered", nullptr);
  pending.add("auth-expired", {{"reason", "password_changed"}});
  const auto events = pending.take();
  EXPECT_EQ(names(events), (std::vector<std::string>{"other", "auth-expired"}));
  EXPECT_EQ(events[1].payload["reason"], "password_changed");
  EXPECT_TRUE(pending.empty()) << "taken once";

  pending.add("auth-expired", nullptr);
  pending.add("auth-recovered", nullptr);
  EXPECT_EQ(names(pending.take()), (std::vector<std::string>{"auth-recovered"}));
}

TEST(PendingEvents, PastItsCapacityTheOldestGoButTheAuthStateStays) {
  PendingEvents pending(3);
  pending.add("auth-expired", nullptr);
  for (int i = 0; i < 2; ++i)
    pending.add("other", i);
  pending.add("auth-expired", nullptr);  // moves to the end
  pending.add("other", 2);
  const auto events = pending.take();
  ASSERT_EQ(names(events), (std::vector<std::string>{"other", "auth-expired", "other"}));
  EXPECT_EQ(events[0].payload, 1);
}

TEST(PageRelease, GoesOnlyAfterTheDelayHiddenAndNeverWhileHeld) {
  const auto t0 = Clock::time_point{} + 1h;
  PageRelease release(5min);
  EXPECT_FALSE(release.due()) << "shown windows keep their page";

  release.hidden(t0);
  release.hidden(t0 + 1min);  // hidden again: the delay still runs from the first
  EXPECT_EQ(release.due(), t0 + 5min);
  EXPECT_FALSE(release.may_release(t0 + 5min - 1ms));
  EXPECT_TRUE(release.may_release(t0 + 5min));

  release.shown();
  EXPECT_FALSE(release.may_release(t0 + 1h));

  // A page on the policy or signature screen holds itself, hidden or not.
  release.hold(true, t0 + 1h);
  release.hidden(t0 + 1h);
  EXPECT_FALSE(release.due());
  EXPECT_FALSE(release.may_release(t0 + 3h));
  // Let go while hidden: a whole delay again from then.
  release.hold(false, t0 + 3h);
  EXPECT_EQ(release.due(), t0 + 3h + 5min);

  release.hold(true, t0 + 3h);
  release.released();
  EXPECT_FALSE(release.held()) << "a new page starts without the old one's hold";
}

TEST(PageRelease, ThePageAsksThroughAGrantedBuiltIn) {
  EXPECT_TRUE(is_granted({"webview", "hold_page"}));
}

}  // namespace
}  // namespace corvane::web_host

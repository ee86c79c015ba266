// The Windows shell's side of the web view, driven through a fake web view: the command channel,
// events, the page's files, navigation and new-window links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "shell/web_host/content_policy.h"
#include "shell/windows/page_host.h"
#include "support/captured_log.h"
#include "windows/shell/fake_web_view.h"

namespace corvane::windows_shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The main thread's queue: what the shell posts from other threads runs when the test drains it.
class MainQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Waits for at least one task, then runs every queued one on the calling thread.
  void drain_one_or_more() {
    std::deque<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(
          posted_.wait_for(lock, std::chrono::seconds(10), [&] { return !tasks_.empty(); }));
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class PageHostTest : public ::testing::Test {
 protected:
  PageHostTest()
      : page_(commands_, log_.log(), web_host::content_security_policy("https://abcd.supabase.co"),
              PageHost::Hooks{[this](std::function<void()> task) { queue_.post(std::move(task)); },
                              [this](const std::string& uri) { opened_.push_back(uri); },
                              [this] { view_changes_.push_back("recreate"); },
                              [this] { view_changes_.push_back("drop"); }}) {
    commands_.add(
        {"get_outbox_stats", {}, RunMode::Direct, [](const CommandArgs&) -> CommandResult {
           return nlohmann::ordered_json{{"pending", 0}, {"failed", 0}};
         }});
    commands_.add({"login",
                   {"email", "password"},
                   RunMode::Async,
                   [](const CommandArgs& args) -> CommandResult {
                     if (args["password"] == "wrong") {
                       return std::unexpected(std::string("Identifiants invalides"));
                     }
                     return nlohmann::ordered_json{{"email", args["email"]}};
                   }});
    page_.set_builtins([](std::string_view group, std::string_view op, const nlohmann::json&) {
      return CommandResult(nlohmann::ordered_json(std::string(group) + "|" + std::string(op)));
    });
    page_.attach(&view_);
  }
  ~PageHostTest() override { commands_.wait_idle(); }

  void send(std::string_view json, std::string_view source = kAppEntry) {
    page_.on_web_message(source, json);
  }

  corvane::testing::CapturedLog log_;
  CommandTable commands_;
  MainQueue queue_;
  std::vector<std::string> opened_;
  std::vector<std::string> view_changes_;
  fakes::FakeWebView view_;
  PageHost page_;
};

TEST_F(PageHostTest, CommandsAreAnsweredWithTheirIdOnTheMainThread) {
  send(R"({"id": 1, "cmd": "get_outbox_stats", "args": {}})");
  send(R"({"id": "b", "cmd": "login", "args": {"email": "a@b.fr", "password": "x"}})");
  send(R"({"id": 3, "cmd": "login", "args": {"email": "a@b.fr", "password": "wrong"}})");
  send(R"({"id": 4, "cmd": "login", "args": {"email": "a@b.fr"}})");
  send(R"({"id": 5, "cmd": "no_such_command"})");
  send(R"({"id": 6, "cmd": "plugin:event|listen", "args": {"event": "auth-expired"}})");
  send(R"({"id": 7, "cmd": "plugin:os|hostname"})");
  send(R"({"id": 8, "cmd": 42})");
  send(R"(not json)");

  // Direct commands, built-ins and refusals are answered at once; the async ones only once the
  // main thread runs what their workers posted.
  ASSERT_EQ(view_.posted.size(), 6u);
  EXPECT_EQ(view_.posted[0], R"({"id":1,"ok":{"pending":0,"failed":0}})");
  EXPECT_EQ(view_.posted[1],
            R"({"id":4,"err":"invalid args for command login: missing required key password"})");
  EXPECT_EQ(view_.posted[2], R"({"id":5,"err":"Unknown command: no_such_command"})");
  EXPECT_EQ(view_.posted[3], R"({"id":6,"ok":"event|listen"})");
  EXPECT_EQ(view_.posted[4], R"({"id":7,"err":"Not allowed: plugin:os|hostname"})");
  EXPECT_EQ(view_.posted[5], R"({"id":8,"err":"Invalid command message"})");

  commands_.wait_idle();
  while (!queue_.empty())
    queue_.drain_one_or_more();
  ASSERT_EQ(view_.posted.size(), 8u);
  std::vector<std::string> async_answers(view_.posted.begin() + 6, view_.posted.end());
  std::ranges::sort(async_answers);
  EXPECT_THAT(async_answers, ElementsAre(R"({"id":"b","ok":{"email":"a@b.fr"}})",
                                         R"({"id":3,"err":"Identifiants invalides"})"));
}

TEST_F(PageHostTest, AMessageFromAnotherOriginIsRefusedAndLogged) {
  for (const char* source :
       {"https://evil.example/index.html", "https://corvane.localhost.evil.example/",
        "http://corvane.localhost/index.html", "about:blank"}) {
    send(R"({"id": 1, "cmd": "get_outbox_stats"})", source);
  }
  EXPECT_THAT(view_.posted, IsEmpty());
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("WARN shell: Command from a page outside the app ignored: "
                                  "https://evil.example/index.html"));
}

TEST_F(PageHostTest, AnAnswerDueWhenThePageIsNoLongerTheAppIsDropped) {
  send(R"({"id": 1, "cmd": "login", "args": {"email": "a@b.fr", "password": "x"}})");
  commands_.wait_idle();
  view_.shown = "https://elsewhere.example/";
  queue_.drain_one_or_more();
  EXPECT_THAT(view_.posted, IsEmpty());
}

TEST_F(PageHostTest, EventsReachTheAppPageAsCorvaneEventsFromAnyThread) {
  send(R"({"id": 1, "cmd": "plugin:event|listen", "args": {"event": "auth-expired"}})");
  std::thread worker([this] { page_.emit("auth-expired", {{"reason", "password_changed"}}); });
  worker.join();
  EXPECT_THAT(view_.scripts, IsEmpty()) << "only on the main thread";
  queue_.drain_one_or_more();
  EXPECT_THAT(
      view_.scripts,
      ElementsAre(R"(window.dispatchEvent(new CustomEvent("corvane-event", {detail: )"
                  R"({"name":"auth-expired","payload":{"reason":"password_changed"}}}));)"));

  view_.shown = "https://elsewhere.example/";
  page_.emit("auth-recovered", nullptr);
  EXPECT_EQ(view_.scripts.size(), 1u) << "a foreign page gets no event";
}

TEST_F(PageHostTest, EventsWithNoPageListeningAreKeptForTheNextPageLatestAuthStateOnly) {
  // The page has not called yet: it may not listen yet.
  page_.emit("auth-recovered", nullptr);
  EXPECT_THAT(view_.scripts, IsEmpty());
  send(R"({"id": 1, "cmd": "get_outbox_stats"})");
  ASSERT_EQ(view_.scripts.size(), 1u);
  EXPECT_THAT(view_.scripts[0], HasSubstr(R"("name":"auth-recovered")"));

  // The view let go while the window is hidden; a new one comes with the next show.
  page_.attach(nullptr);
  page_.emit("auth-expired", {{"reason", "no_credentials"}});
  page_.emit("auth-recovered", nullptr);
  page_.emit("auth-expired", {{"reason", "password_changed"}});
  fakes::FakeWebView next;
  page_.attach(&next);
  EXPECT_THAT(next.scripts, IsEmpty());
  page_.on_web_message(kAppEntry, R"({"id": 1, "cmd": "get_outbox_stats"})");
  EXPECT_THAT(
      next.scripts,
      ElementsAre(R"(window.dispatchEvent(new CustomEvent("corvane-event", {detail: )"
                  R"({"name":"auth-expired","payload":{"reason":"password_changed"}}}));)"));
  EXPECT_EQ(next.posted.size(), 1u) << "and the call is answered";
  EXPECT_EQ(view_.scripts.size(), 1u) << "nothing reaches the view that went";
}

TEST_F(PageHostTest, ThePagesFilesAreServedWithTheirTypesAndThePolicy) {
  const auto root = page_.on_resource_request("https://corvane.localhost/");
  EXPECT_EQ(root.status, 200);
  EXPECT_THAT(root.body, HasSubstr("<title>Corvane Duzorirod</title>"));
  EXPECT_EQ(page_.on_resource_request("https://corvane.localhost/index.html?x=1").body, root.body);
  const std::pair<std::string, std::string> expected[] = {
      {"Content-Security-Policy", web_host::content_security_policy("https://abcd.supabase.co")},
      {"Content-Type", "text/html; charset=utf-8"},
      {"X-Content-Type-Options", "nosniff"},
  };
  EXPECT_THAT(root.headers, ElementsAre(expected[0], expected[1], expected[2]));

  const auto logo = page_.on_resource_request("https://corvane.localhost/logo.png");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.body.substr(1, 3), "PNG");
  EXPECT_THAT(logo.headers, ::testing::Contains(
                                std::pair<std::string, std::string>("Content-Type", "image/png")));

  for (const char* uri :
       {"https://corvane.localhost/missing.js", "https://corvane.localhost/../index.html",
        "https://other.example/index.html"}) {
    const auto answer = page_.on_resource_request(uri);
    EXPECT_EQ(answer.status, 404) << uri;
    EXPECT_THAT(answer.headers, IsEmpty()) << uri;
  }
}

TEST_F(PageHostTest, NavigationStaysOnTheAppAndOnlyWebAndMailLinksOpenOutside) {
  EXPECT_TRUE(page_.on_navigation_starting("https://corvane.localhost/index.html"));
  EXPECT_TRUE(page_.on_navigation_starting("https://corvane.localhost/#/tracking"));
  for (const char* uri : {"https://example.com/", "https://corvane.localhost.example.com/",
                          "file:///C:/Windows/win.ini", "corvane://app/index.html"}) {
    EXPECT_FALSE(page_.on_navigation_starting(uri)) << uri;
  }

  for (const char* uri :
       {"https://example.com/politique", "http://example.com", "mailto:rh@example.com",
        "file:///C:/Windows/win.ini", "javascript:alert(1)", "tel:+15145550000",
        "ms-settings:privacy", "https://corvane.localhost/index.html"}) {
    page_.on_new_window_requested(uri);
  }
  EXPECT_THAT(opened_, ElementsAre("https://example.com/politique", "http://example.com",
                                   "mailto:rh@example.com"));
}

// A renderer that ends (or hangs) is replaced by a reload of the page once; a second end shows
// "Recharger", whose click makes the page the employee's again. Events wait for the new page.
TEST_F(PageHostTest, AFailedRendererReloadsThePageOnceThenOffersToReload) {
  for (const auto failure :
       {WebProcessFailure::RendererExited, WebProcessFailure::RendererUnresponsive}) {
    SCOPED_TRACE(static_cast<int>(failure));
    fakes::FakeWebView view;
    page_.attach(&view);
    send(R"({"id": 1, "cmd": "get_outbox_stats"})");
    page_.on_process_failed(failure);
    EXPECT_THAT(view.navigations, ElementsAre(std::string(kAppEntry)));
    page_.emit("auth-expired", {{"reason", "no_credentials"}});
    EXPECT_THAT(view.scripts, IsEmpty()) << "the reloaded page has not subscribed yet";
    page_.on_web_message(kAppEntry, R"({"id": 2, "cmd": "get_outbox_stats"})");
    EXPECT_EQ(view.scripts.size(), 1u);

    page_.on_process_failed(failure);
    EXPECT_EQ(view.navigations.size(), 1u) << "no second reload by itself";
    ASSERT_EQ(view.html_pages.size(), 1u);
    EXPECT_THAT(view.html_pages[0], HasSubstr("Recharger"));
    EXPECT_THAT(view.html_pages[0], HasSubstr(std::string("href=\"") + std::string(kAppEntry)));
    EXPECT_TRUE(page_.on_navigation_starting("about:blank")) << "the message itself";
    EXPECT_TRUE(page_.on_navigation_starting("data:text/html;charset=utf-8;base64,PHA+"));
    EXPECT_FALSE(page_.on_navigation_starting("https://example.com/"));
    EXPECT_TRUE(page_.on_navigation_starting(kAppEntry)) << "its link";
    EXPECT_FALSE(page_.on_navigation_starting("data:text/html;charset=utf-8;base64,PHA+"))
        << "a document of its own only while the message is due";
    // Reloaded by the employee's hand: the next end (the next round's first) is recovered by
    // itself again.
    page_.attach(&view_);
  }
  EXPECT_THAT(view_changes_, IsEmpty());
  const auto lines = log_.lines();
  EXPECT_THAT(lines,
              ::testing::Contains(HasSubstr("WARN shell: Web process crashed; page reloaded")));
  EXPECT_THAT(lines, ::testing::Contains(HasSubstr(
                         "WARN shell: Web process crashed again; the window offers to reload")));
}

// The browser process takes the whole view with it: a new view is made once, on the main thread
// outside WebView2's event; a second end drops it until the window is next shown. Helpers that
// the view restarts by itself change nothing.
TEST_F(PageHostTest, AnEndedBrowserProcessGetsANewViewOnceThenTheWindowWaitsToBeShown) {
  page_.on_process_failed(WebProcessFailure::HelperExited);
  page_.on_process_failed(WebProcessFailure::BrowserExited);
  EXPECT_THAT(view_changes_, IsEmpty()) << "not inside the view's own event";
  queue_.drain_one_or_more();
  EXPECT_THAT(view_changes_, ElementsAre("recreate"));

  fakes::FakeWebView next;
  page_.attach(&next);
  page_.on_process_failed(WebProcessFailure::BrowserExited);
  queue_.drain_one_or_more();
  EXPECT_THAT(view_changes_, ElementsAre("recreate", "drop"));

  // The view the next show makes is recovered once more.
  fakes::FakeWebView shown_again;
  page_.attach(&shown_again);
  page_.on_process_failed(WebProcessFailure::RendererExited);
  EXPECT_THAT(shown_again.navigations, ElementsAre(std::string(kAppEntry)));
  EXPECT_THAT(view_.navigations, IsEmpty());
  EXPECT_THAT(next.navigations, IsEmpty());
}

}  // namespace
}  // namespace corvane::windows_shell

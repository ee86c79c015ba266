// The agent's side of its window process, against a stand-in window program that hands its link
// to the test: what it is told at start, events kept while there is no window process, and the
// release agreed only when no show is on its way.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop/main_loop.h"
#include "platform/system_clock.h"
#include "shell/desktop/window_link.h"
#include "shell/desktop/window_process.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace corvane::testing {
namespace {

using desktop::WindowLink;
using desktop::WindowProcess;
using nlohmann::json;
using nlohmann::ordered_json;

// Speaks for the window processes the agent starts: each one's link arrives here.
class FakeWindows {
 public:
  explicit FakeWindows(const std::filesystem::path& socket_path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    setenv("CORVANE_FAKE_WINDOW_SOCKET", socket_path.c_str(), 1);
  }
  ~FakeWindows() { close(listener_); }

  // The next window process's link, once it has started.
  bool accept_window() {
    // The agent starts it from its main loop, which runs meanwhile.
    const bool started = iterate_until([&] {
      pollfd ready{listener_, POLLIN, 0};
      return poll(&ready, 1, 10) == 1;
    });
    if (!started) return false;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    char data[8];
    iovec part{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const bool received = recvmsg(connection, &message, 0) > 0;
    close(connection);
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!received || header == nullptr || header->cmsg_type != SCM_RIGHTS) return false;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    heard.clear();
    closed = false;
    link = std::make_unique<WindowLink>(
        fd, [this](const json& m) { heard.push_back(m); }, [this] { closed = true; });
    return true;
  }
  bool hears(const json& expected) {
    return iterate_until([&] {
      for (const auto& m : heard) {
        if (m == expected) return true;
      }
      return false;
    });
  }
  bool heard_now(const json& expected) const {
    for (const auto& m : heard) {
      if (m == expected) return true;
    }
    return false;
  }

  std::unique_ptr<WindowLink> link;
  std::vector<json> heard;
  bool closed = false;

 private:
  int listener_ = -1;
};

class WindowProcessTest : public ::testing::Test {
 protected:
  WindowProcessTest() {
    desktop::WindowProcessOptions options;
    options.program = std::filesystem::path(CORVANE_DESKTOP_TEST_DIR) / "fake_window_process.py";
    options.content_security_policy = "default-src 'self'";
    window = std::make_unique<WindowProcess>(router, log, std::move(options));
  }
  std::string log_text() const { return read_text(dir.path() / "agent.log"); }
  static std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir dir;
  FakeWindows windows{dir.path() / "windows.sock"};
  AgentLog log{platform::system_clock(), [](std::string_view) {}};
  CommandTable commands;
  web_host::CommandRouter router{commands};
  std::unique_ptr<WindowProcess> window;
};

TEST_F(WindowProcessTest, EventsWaitForTheNextWindowAndTheReleaseWaitsForNoShowOnItsWay) {
  log.set_folder(dir.path());
  window->emit("auth-expired", json{{"reason", "password_changed"}});
  window->emit("export-progress", json{{"done", 1}});
  window->emit("auth-recovered", nullptr);
  EXPECT_FALSE(window->running());

  window->show();
  ASSERT_TRUE(windows.accept_window());
  ASSERT_TRUE(iterate_until([&] { return windows.heard.size() == 4; }));
  // Greeted first; of the authentication state only the latest; then shown.
  EXPECT_EQ(windows.heard[0], json({{"hello", {{"csp", "default-src 'self'"}, {"ready", false}}}}));
  EXPECT_EQ(windows.heard[1], json({{"event", "export-progress"}, {"payload", {{"done", 1}}}}));
  EXPECT_EQ(windows.heard[2], json({{"event", "auth-recovered"}, {"payload", nullptr}}));
  EXPECT_EQ(windows.heard[3], json({{"show", true}}));
  window->set_ready();
  EXPECT_TRUE(windows.hears({{"ready", true}}));

  // Not shown yet when it asks: the show on its way wins.
  windows.link->send(ordered_json{{"may_release", true}});
  const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
  while (g_get_monotonic_time() < until)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(windows.heard_now({{"release", true}}));
  windows.link->send(ordered_json{{"shown", true}});

  windows.link->send(ordered_json{{"may_release", true}});
  ASSERT_TRUE(windows.hears({{"release", true}}));
  EXPECT_NE(log_text().find("[shell] Hidden window: web view released"), std::string::npos);
  // Once agreed, the events wait for the next window process.
  window->emit("auth-expired", json{{"reason", "no_credentials"}});
  window->show();
  for (int i = 0; i < 50; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(
      windows.heard_now({{"event", "auth-expired"}, {"payload", {{"reason", "no_credentials"}}}}));
  windows.link.reset();  // the released window process ends

  ASSERT_TRUE(windows.accept_window());
  ASSERT_TRUE(iterate_until([&] { return windows.heard.size() == 3; }));
  EXPECT_EQ(windows.heard[0], json({{"hello", {{"csp", "default-src 'self'"}, {"ready", true}}}}));
  EXPECT_EQ(windows.heard[1],
            json({{"event", "auth-expired"}, {"payload", {{"reason", "no_credentials"}}}}));
  EXPECT_EQ(windows.heard[2], json({{"show", true}}));
}

TEST_F(WindowProcessTest, CallsAreAnsweredAndAWindowThatDiesIsNotStartedAgainByItself) {
  log.set_folder(dir.path());
  commands.add({"echo", {"text"}, RunMode::Async, [](const CommandArgs& args) -> CommandResult {
                  return ordered_json(args["text"]);
                }});
  window->show();
  ASSERT_TRUE(windows.accept_window());
  windows.link->send(ordered_json{{"call", 7}, {"cmd", "echo"}, {"args", {{"text", "bonjour"}}}});
  windows.link->send(
      ordered_json{{"call", 8}, {"cmd", "plugin:fs|read_file"}, {"args", json::object()}});
  EXPECT_TRUE(windows.hears({{"reply", 7}, {"ok", "bonjour"}}));
  EXPECT_TRUE(windows.hears({{"reply", 8}, {"err", "Not allowed: plugin:fs|read_file"}}));

  windows.link.reset();  // ends without a release agreed: a crash
  ASSERT_TRUE(iterate_until([&] { return !window->running(); }));
  EXPECT_NE(log_text().find("The window process ended unexpectedly"), std::string::npos);
  // The tray's next "show" starts a new one.
  window->show();
  EXPECT_TRUE(windows.accept_window());
}

}  // namespace
}  // namespace corvane::testing

// The real window driven through WebKitWebDriver: what the page may reach (command channel,
// grants, content policy, navigation), and the whole path of an employee against the backend
// stand-in, with screenshots of each screen.
#include <gtest/gtest.h>

#include <csignal>

#include "desktop/desktop_fixture.h"
#include "desktop/webdriver_client.h"
#include "support/scripted_server.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kScreenshots =
    std::filesystem::path(CORVANE_REPO_DIR) / "build" / "test-output" / "desktop-screenshots";

// Posts one message on the command channel and answers the raw reply ({"ok"}, {"err"}, or
// null when the reply carried nothing).
constexpr const char* kPost = R"(
  const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.ipc.postMessage({cmd: arguments[0], args: arguments[1]})
    .then(r => done(r === undefined ? null : r), e => done({rejected: String(e)}));)";

class WebDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestDesktop::get().ready()) GTEST_SKIP() << TestDesktop::get().skip_reason();
    if (command_output("command -v WebKitWebDriver").empty()) {
      GTEST_SKIP() << "WebKitWebDriver missing (bash scripts/setup-deps desktop)";
    }
  }
  void TearDown() override {
    if (agent_started_) {
      driver_client_->end_session();  // closes the view: the agent ends through its exit handler
    }
  }

  void launch(const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env{"CORVANE_AUTOMATION=1"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const int port = free_loopback_port();
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)}, run.env(env),
        dir / "webdriver.log");
    driver_client_ = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(wait_until([&] { return driver_client_->ready(); }, 20s))
        << read_file(dir / "webdriver.log");
    ASSERT_TRUE(driver_client_->start_session(CORVANE_AGENT_BIN))
        << read_file(dir / "webdriver.log") << run.console();
    agent_started_ = true;
    ASSERT_TRUE(wait_until([&] { return shows("Courriel") || shows("Surveillance active"); }, 90s))
        << page_text() << run.console();
  }

  WebDriverClient& wd() { return *driver_client_; }
  std::string page_text() {
    const auto text = wd().script("return document.body ? document.body.innerText : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }
  bool shows(const std::string& text) { return page_text().find(text) != std::string::npos; }
  bool wait_for_text(const std::string& text, std::chrono::seconds timeout = 60s) {
    return wait_until([&] { return shows(text); }, timeout);
  }
  json post(const std::string& cmd, const json& args = json::object()) {
    return wd().async_script(kPost, json::array({cmd, args}));
  }
  std::string main_window() {
    return TestDesktop::get().x("xdotool search --onlyvisible --name '^Corvane Duzorirod$'");
  }
  // A screenshot of the real window, frame included.
  void screenshot(const std::string& name) {
    std::filesystem::create_directories(kScreenshots);
    TestDesktop::get().x("import -window " + main_window() + " " +
                         (kScreenshots / (name + ".png")).string());
  }

  TempDir dir;
  AgentRun run{dir.path()};
  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<WebDriverClient> driver_client_;
  bool agent_started_ = false;
};

TEST_F(WebDriverTest, ThePageReachesOnlyWhatItIsGranted) {
  const auto html = [](const RecordedRequest&) {
    ScriptedResponse page = text_response(200, "<html><body>Ailleurs</body></html>");
    page.headers = {{"Content-Type", "text/html"}};
    return page;
  };
  ScriptedServer outside(html);
  ScriptedServer elsewhere(html);
  launch({"CORVANE_TEST_NAVIGATION_ORIGIN=" + elsewhere.origin()});
  screenshot("01-sign-in");
  EXPECT_EQ(wd().script("return document.title;"), "Corvane Duzorirod");
  EXPECT_EQ(wd().script("return document.querySelector('link[rel=icon]').getAttribute('href');"),
            "/logo.png");

  // The agent's commands and the granted built-ins answer; the rest is refused.
  const auto status = post("get_agent_status");
  ASSERT_TRUE(status.contains("ok")) << status;
  EXPECT_EQ(status["ok"]["tracking"], false);
  EXPECT_EQ(post("plugin:os|platform"), json({{"ok", "linux"}}));
  EXPECT_EQ(post("plugin:os|hostname"), json({{"err", "Not allowed: plugin:os|hostname"}}));
  EXPECT_EQ(post("plugin:fs|read_text_file", {{"path", "/etc/passwd"}}),
            json({{"err", "Not allowed: plugin:fs|read_text_file"}}));
  EXPECT_TRUE(post("no_such_command").contains("err"));

  // The content policy keeps the page from other origins.
  const auto fetched = wd().async_script(R"(
    const done = arguments[arguments.length - 1];
    fetch(arguments[0]).then(() => done('fetched'), e => done('refused: ' + e));)",
                                         json::array({outside.origin() + "/data"}));
  EXPECT_TRUE(fetched.get<std::string>().starts_with("refused")) << fetched;
  EXPECT_EQ(outside.count("/data"), 0u);

  // The page cannot navigate away by itself.
  wd().script("location.href = arguments[0];", json::array({outside.origin() + "/away"}));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(wd().url().starts_with("corvane://app/")) << wd().url();
  EXPECT_EQ(outside.count("/away"), 0u);

  // A page from elsewhere (loaded here only because the test allows that origin) gets nothing
  // from the channel, and no command runs for it.
  wd().navigate(elsewhere.origin() + "/elsewhere");
  ASSERT_TRUE(wait_for_text("Ailleurs", 30s));
  EXPECT_EQ(post("get_agent_status"), json(nullptr));
  EXPECT_EQ(post("plugin:os|platform"), json(nullptr));
  EXPECT_TRUE(wait_until(
      [&] {
        return run.log().find("Command from a page outside the app ignored") != std::string::npos;
      },
      10s));
}

}  // namespace
}  // namespace corvane::testing

// The real window driven through WebKitWebDriver: what the page may reach (command channel,
// grants, content policy, navigation), and the whole path of an employee against the backend
// stand-in, with screenshots of each screen.
#include <gtest/gtest.h>

#include <csignal>

#include "desktop/desktop_fixture.h"
#include "desktop/stand_in_accounts.h"
#include "desktop/tray_reader.h"
#include "desktop/webdriver_client.h"
#include "support/scripted_server.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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
  static void screenshot(const std::string& name) { screenshot_main_window(name); }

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

  // Events of the core reach the page as "corvane-event" DOM events.
  const auto event = wd().async_script(R"(
    const done = arguments[arguments.length - 1];
    window.addEventListener('corvane-event', e => done(e.detail), {once: true});
    window.webkit.messageHandlers.ipc.postMessage(
      {cmd: 'plugin:event|emit', args: {event: 'auth-expired', payload: {reason: 'no_credentials'}}});)");
  EXPECT_EQ(event, json({{"name", "auth-expired"}, {"payload", {{"reason", "no_credentials"}}}}));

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

namespace corvane::testing {
namespace {

// The employee's whole path against the backend stand-in (scripts/test exports its settings).
class EndToEndTest : public WebDriverTest {
 protected:
  void SetUp() override {
    WebDriverTest::SetUp();
    if (IsSkipped()) return;
    if (std::getenv("DEVSTACK_ORIGIN") == nullptr) {
      GTEST_SKIP() << "backend stand-in not running (DEVSTACK_ORIGIN unset)";
    }
    email = unique_email("desktop");
    user_id = create_employee(email, password, "Employé du bureau");
    ASSERT_EQ(user_id.size(), 36u) << user_id;
  }

  static std::string sql(const std::string& statement) { return stand_in_sql(statement); }
  std::string open_session_id() {
    return sql("select id from work_sessions where user_id = $q$" + user_id +
               "$q$ and ended_at is null");
  }

  void launch_against_stand_in() {
    launch({"CORVANE_TEST_BACKEND_ORIGIN=" + std::string(std::getenv("DEVSTACK_ORIGIN")),
            "CORVANE_TEST_HEARTBEAT_MS=2000"});
  }

  // Signs in, reads the policy to its end and signs with the real mouse: ends on the tracking
  // screen.
  void sign_in_and_consent(bool take_screenshots) {
    ASSERT_TRUE(wait_for_text("Courriel"));
    wd().type(wd().find("#signin-email"), email);
    wd().type(wd().find("#signin-password"), password);
    wd().click(wd().find("button[aria-label='Se connecter']"));

    ASSERT_TRUE(wait_for_text("Politique de surveillance")) << page_text();
    ASSERT_TRUE(wait_until([&] {
      return wd().script(
                 "return !!document.querySelector('.policy-area') && "
                 "document.querySelector('.policy-area').scrollHeight > 0;") == true;
    }));
    if (take_screenshots) screenshot("02-policy");
    const std::string sign_button = R"(
      return [...document.querySelectorAll('button')].find(b => b.textContent.includes("J'ai lu, signer"));)";
    ASSERT_TRUE(wait_until(
        [&] {
          wd().script(R"(const el = document.querySelector('.policy-area');
                     el.scrollTop = el.scrollHeight; el.dispatchEvent(new Event('scroll'));)");
          return wd().script(sign_button + "").is_object() &&
                 wd().script("const b = (() => {" + std::string(sign_button) +
                             "})(); return !!b && !b.disabled;") == true;
        },
        30s))
        << page_text();
    wd().script("(() => {" + std::string(sign_button) + "})().click();");

    ASSERT_TRUE(wait_for_text("Signature du consentement")) << page_text();
    draw_signature();
    if (take_screenshots) screenshot("03-signature");
    wd().click(wd().find("button[aria-label='Signer et accepter']"));
    ASSERT_TRUE(wait_for_text("Surveillance active", 90s)) << page_text();
  }

  // Draws on the signature pad with real X input (xdotool), the way an employee does.
  void draw_signature() {
    const auto rect = wd().script(
        "const r = document.querySelector('canvas').getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), "
        "Math.round(r.height)];");
    ASSERT_TRUE(rect.is_array()) << rect;
    const std::string window = main_window();
    const auto geometry = TestDesktop::get().x("xdotool getwindowgeometry --shell " + window);
    const auto value = [&](const std::string& key) {
      const auto at = geometry.find(key + "=");
      return std::stoi(geometry.substr(at + key.size() + 1));
    };
    const int x = value("X") + rect[0].get<int>() + 30;
    const int y = value("Y") + rect[1].get<int>() + rect[3].get<int>() / 2;
    std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
    for (int step = 0; step < 16; ++step) {
      command += " mousemove_relative -- 12 " + std::to_string(step % 2 == 0 ? 8 : -8);
    }
    command += " mouseup 1";
    TestDesktop::get().x(command);
  }

  const std::string password = "Bureau-2024!";
  std::string email;
  std::string user_id;
};

TEST_F(EndToEndTest, SignInConsentTrackHeartbeatAndSignOutWithThePin) {
  launch_against_stand_in();
  screenshot("01-sign-in");
  sign_in_and_consent(true);
  screenshot("04-tracking");

  // The syncer delivers the new session.
  std::string session;
  ASSERT_TRUE(wait_until([&] { return (session = open_session_id()).size() == 36; }, 90s))
      << run.log();

  // Keys typed into the real window reach a heartbeat on the backend.
  const std::string window = main_window();
  ASSERT_TRUE(wait_until(
      [&] {
        TestDesktop::get().x("xdotool windowactivate --sync " + window +
                             " type --delay 40 bonjour; xdotool mousemove_relative 5 5");
        return sql("select coalesce(sum(keyboard_strokes_count), 0) > 0 from activity_heartbeats "
                   "where work_session_id = $q$" +
                   session + "$q$") == "t";
      },
      120s))
      << run.log();

  // Signing out asks for the administrator PIN.
  wd().script(
      "[...document.querySelectorAll('button')].find(b => "
      "b.textContent.includes('Déconnexion')).click();");
  ASSERT_TRUE(wait_for_text("Déconnexion administrateur")) << page_text();
  const auto pin_input = wd().find("input[placeholder='000000']");
  wd().type(pin_input,
            std::getenv("DEVSTACK_ADMIN_PIN") ? std::getenv("DEVSTACK_ADMIN_PIN") : "482915");
  screenshot("05-admin-pin");
  wd().click(wd().find("button[aria-label='Confirmer']"));
  ASSERT_TRUE(wait_for_text("Courriel", 60s)) << page_text();
  screenshot("06-signed-out");
  // The close is queued; signed out, it waits in the outbox for the next sign-in.
  EXPECT_NE(run.log().find("Closed session " + session), std::string::npos) << run.log();
}

TEST_F(EndToEndTest, QuitterWithASessionOpenQueuesItsClose) {
  launch_against_stand_in();
  sign_in_and_consent(false);
  ASSERT_TRUE(wait_until([&] { return post("get_agent_status")["ok"]["tracking"] == true; }, 30s));
  TrayReader tray;
  std::string item;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& i : tray.items()) {
          if (tray.item_property(i, "Id") == "main-tray") item = i;
        }
        return !item.empty();
      },
      30s));
  int quit = -1;
  for (const auto& entry : tray.menu(item)) {
    if (entry.label == "Quitter") quit = entry.id;
  }
  ASSERT_TRUE(tray.click(item, quit));
  ASSERT_TRUE(
      wait_until([&] { return run.log().find("Agent shutting down") != std::string::npos; }, 60s));
  const auto log = run.log();
  const auto enqueued = log.find("enqueued for close on exit");
  ASSERT_NE(enqueued, std::string::npos) << log;
  EXPECT_LT(enqueued, log.find("[exit] Agent shutting down"));
  EXPECT_NE(log.find("[exit] Session "), std::string::npos) << log;
  agent_started_ = false;  // the agent is gone; its WebDriver session with it
}

}  // namespace
}  // namespace corvane::testing

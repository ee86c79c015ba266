// "Mon relevé" in the real window against the backend stand-in: opened from the tracking screen,
// a day the backend holds read back through the employee's own token, this workstation's queue,
// the signed policy, and back. Screenshots land beside the other desktop ones.
#include <gtest/gtest.h>

#include "desktop/desktop_fixture.h"
#include "desktop/stand_in_accounts.h"
#include "desktop/webdriver_client.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class RecordScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto missing = webdriver_stand_in_missing(); !missing.empty())
      GTEST_SKIP() << missing;
    email = unique_email("releve");
    user_id = create_employee(email, kPassword, "Employée du relevé");
    ASSERT_EQ(user_id.size(), 36u) << user_id;
    seed_consent_and_yesterday();
  }
  void TearDown() override {
    if (agent_started_) driver_client_->end_session();
  }

  static std::string sql(const std::string& statement) { return stand_in_sql(statement); }

  // The consent already signed (the consent screens have their own tests), and yesterday from
  // 09 h 00 to 11 h 00 UTC on another workstation: 1 h 15 in a spreadsheet, 30 min in a private
  // window, 15 min idle, and input in two hours.
  void seed_consent_and_yesterday() {
    const std::string u = "$q$" + user_id + "$q$";
    session_id = sql("select gen_random_uuid()");
    const std::string s = "$q$" + session_id + "$q$";
    const std::string day = "((now() at time zone $q$UTC$q$)::date - 1)";
    const auto at = [&](const std::string& time) {
      return "(" + day + " + time $q$" + time + "$q$) at time zone $q$UTC$q$";
    };
    const std::string statements[] = {
        "insert into monitoring_consents (user_id, policy_version_id, signature_image_url, "
        "computer_hostname, signed_at) select " +
            u +
            ", current_version_id, $q$data:image/png;base64,AA==$q$, $q$POSTE-RELEVE$q$, "
            "$q$2026-12-01T14:00:00Z$q$ from monitoring_policies where document_type = "
            "$q$consent_form$q$",
        "insert into work_sessions (id, user_id, computer_hostname, started_at, ended_at, "
        "total_active_seconds, total_idle_seconds, total_locked_seconds) values (" +
            s + ", " + u + ", $q$POSTE-VEILLE$q$, " + at("09:00") + ", " + at("11:00") +
            ", 6300, 900, 0)",
        "insert into activity_events (id, work_session_id, event_type, app_name, window_title, "
        "started_at, ended_at, duration_seconds) values "
        "(gen_random_uuid(), " +
            s + ", $q$app_focus$q$, $q$libreoffice$q$, $q$Budget 2027.ods$q$, " + at("09:00") +
            ", " + at("10:15") + ", 4500), (gen_random_uuid(), " + s +
            ", $q$app_focus$q$, $q$firefox$q$, null, " + at("10:15") + ", " + at("10:45") +
            ", 1800), (gen_random_uuid(), " + s + ", $q$idle$q$, null, null, " + at("10:45") +
            ", " + at("11:00") + ", 900)",
        "insert into activity_heartbeats (id, work_session_id, recorded_at, "
        "keyboard_strokes_count, mouse_movements_count) values (gen_random_uuid(), " +
            s + ", " + at("09:10") + ", 120, 40), (gen_random_uuid(), " + s + ", " + at("10:20") +
            ", 300, 90)",
    };
    for (const auto& statement : statements) {
      const auto out = sql(statement);
      ASSERT_TRUE(out.empty()) << statement << "\n" << out;
    }
  }

  void launch() {
    const int port = free_loopback_port();
    // Days and hours are UTC's for the core and the page alike, as seeded.
    const auto env =
        run.env({"CORVANE_AUTOMATION=1", "TZ=UTC",
                 "CORVANE_TEST_BACKEND_ORIGIN=" + std::string(std::getenv("DEVSTACK_ORIGIN"))});
    driver_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port)}, env,
        dir.path() / "webdriver.log");
    driver_client_ = std::make_unique<WebDriverClient>("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(wait_until([&] { return driver_client_->ready(); }, 20s))
        << read_file(dir.path() / "webdriver.log");
    ASSERT_TRUE(driver_client_->start_session(CORVANE_AGENT_BIN))
        << read_file(dir.path() / "webdriver.log") << run.console();
    agent_started_ = true;
  }

  void sign_in() {
    ASSERT_TRUE(wait_for_text("Courriel", 90s)) << page_text() << run.console();
    wd().type(wd().find("#signin-email"), email);
    wd().type(wd().find("#signin-password"), kPassword);
    wd().click(wd().find("button[aria-label='Se connecter']"));
    ASSERT_TRUE(wait_for_text("Surveillance active", 90s)) << page_text() << run.log();
  }

  WebDriverClient& wd() { return *driver_client_; }
  std::string page_text() {
    const auto text = wd().script("return document.body ? document.body.innerText : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }
  bool wait_for_text(const std::string& text, std::chrono::seconds timeout = 60s) {
    return wait_until([&] { return page_text().find(text) != std::string::npos; }, timeout);
  }
  // The visible texts of the elements `css` names, in order.
  json texts_of(const std::string& css) {
    return wd().script("return [...document.querySelectorAll(arguments[0])].map(e => e.innerText);",
                       json::array({css}));
  }
  void click_button(const std::string& name) {
    const auto clicked = wd().script(
        "const b = [...document.querySelectorAll('button')].find(b => b.offsetParent !== null && "
        "b.innerText.trim() === arguments[0]); if (b) b.click(); return !!b;",
        json::array({name}));
    ASSERT_EQ(clicked, true) << name << "\n" << page_text();
  }
  static void screenshot(const std::string& name) { screenshot_main_window(name); }

  static constexpr const char* kPassword = "Releve-2026!";
  std::string email;
  std::string user_id;
  std::string session_id;  // yesterday's
  TempDir dir;
  AgentRun run{dir.path()};
  std::unique_ptr<ChildProcess> driver_;
  std::unique_ptr<WebDriverClient> driver_client_;
  bool agent_started_ = false;
};

TEST_F(RecordScreenTest, ShowsTheEmployeesOwnRecordFromTheTrackingScreen) {
  launch();
  sign_in();
  ASSERT_TRUE(wait_until([&] { return !wd().find("#open-record").empty(); }));
  wd().click(wd().find("#open-record"));
  ASSERT_TRUE(wait_until([&] { return !texts_of(".record-facts").empty(); })) << page_text();

  // Today: the session this run opened, still going.
  ASSERT_TRUE(wait_until([&] {
    const auto sessions = texts_of(".record-session");
    return sessions.size() == 1 &&
           sessions[0].get<std::string>().find("en cours") != std::string::npos;
  })) << page_text()
      << run.log();
  EXPECT_EQ(wd().script("return document.activeElement.textContent;"), "Mon relevé");
  screenshot("10-record-today");

  // Yesterday, as the backend holds it: read through the employee's token, largest first.
  ASSERT_EQ(
      wd().script("const b = document.querySelector(arguments[0]); if (b) b.click(); return !!b;",
                  json::array({"button[aria-label='Jour précédent']"})),
      true);
  ASSERT_TRUE(wait_for_text("libreoffice")) << page_text() << run.log();
  EXPECT_EQ(texts_of(".record-session .record-session-span"), json::array({"09 h 00 – 11 h 00"}));
  EXPECT_EQ(texts_of(".record-total dd"), json::array({"1 h 45 min", "15 min", "0 min"}));
  EXPECT_EQ(texts_of(".record-app-name"), json::array({"libreoffice", "firefox"}));
  EXPECT_EQ(texts_of(".record-app-line .record-figure"), json::array({"1 h 15 min", "30 min"}));
  EXPECT_EQ(wd().script("return document.querySelector('.record-banner') === null;"), true)
      << page_text();
  // Input per hour: bars in the 09 h and 10 h slots only, the tallest the 10 h keystrokes.
  const auto bars = wd().script(
      "return [...document.querySelectorAll('.record-chart rect')]"
      ".filter(r => Number(r.getAttribute('height')) > 0)"
      ".map(r => r.dataset.series + '@' + r.dataset.hour + '=' + "
      "Math.round(Number(r.getAttribute('height'))));");
  EXPECT_EQ(bars,
            json::array({"keystrokes@9=30", "mouse@9=10", "keystrokes@10=74", "mouse@10=22"}));

  // The private window's title was never recorded, and says so.
  wd().click(wd().find(".record-app:nth-child(2) .record-app-toggle"));
  ASSERT_TRUE(wait_for_text("Titre non enregistré (fenêtre privée)")) << page_text();
  wd().click(wd().find(".record-app:nth-child(1) .record-app-toggle"));
  ASSERT_TRUE(wait_for_text("Budget 2027.ods")) << page_text();
  screenshot("11-record-yesterday");
  wd().script("const b = document.querySelector('.record-body'); b.scrollTop = b.scrollHeight;");
  screenshot("12-record-on-this-workstation");

  // The policy the employee signed, with the date of the signature.
  click_button("Politique de suivi");
  ASSERT_TRUE(wait_for_text("signée le mardi 1er décembre 2026 à 14 h 00")) << page_text();
  screenshot("13-record-signed-policy");
  click_button("Mon relevé");
  ASSERT_TRUE(wait_until([&] {
    return wd().script("return document.activeElement.textContent;") == "Politique de suivi";
  }));

  // A copy of everything: the window's own save dialog, then the export, to the file chosen.
  click_button("Exporter mes données");
  click_button("Document JSON");
  std::string dialog;
  ASSERT_TRUE(wait_until(
      [&] {
        dialog = TestDesktop::get().x("xdotool search --onlyvisible --name '^Enregistrer mes'");
        return !dialog.empty();
      },
      30s))
      << page_text();
  const auto chosen = dir.path() / "copie-de-mes-donnees.json";
  TestDesktop::get().x("xdotool windowactivate --sync " + dialog +
                       " key --clearmodifiers ctrl+a type --delay 30 '" + chosen.string() + "'");
  std::this_thread::sleep_for(500ms);
  TestDesktop::get().x("xdotool key --clearmodifiers Return");
  ASSERT_TRUE(wait_for_text("Export terminé", 120s)) << page_text() << run.log();
  screenshot("14-record-export-done");
  const auto exported = json::parse(read_file(chosen), nullptr, false);
  ASSERT_TRUE(exported.is_object()) << read_file(chosen).substr(0, 500);
  EXPECT_EQ(exported["format"], "corvane-export");
  EXPECT_EQ(exported["user"]["id"], user_id);
  bool has_yesterday = false;
  for (const auto& session : exported["work_sessions"]) {
    has_yesterday = has_yesterday || session["id"] == session_id;
  }
  EXPECT_TRUE(has_yesterday) << exported["work_sessions"].dump();
  EXPECT_NE(page_text().find(chosen.string()), std::string::npos) << page_text();

  // Back on the tracking screen, the session still running.
  click_button("Suivi");
  ASSERT_TRUE(wait_until([&] {
    return wd().script("return location.hash;") == "#/tracking" &&
           wd().script("return document.activeElement.id;") == "open-record";
  })) << page_text();
  EXPECT_NE(page_text().find("Surveillance active"), std::string::npos);
}

}  // namespace
}  // namespace corvane::testing

// The real-desktop scenarios of the accuracy suite (run by bench/accuracy): the headless agent on
// a private X desktop (Xvfb + openbox), with the fake screensaver on its session bus, a sound
// server of its own and the backend stand-in. Each scenario is one work session of about four
// minutes, scripted with real input, lock signals, captures and window switches; once the syncer
// has delivered everything, the rows in PostgreSQL are compared with the times the script acted
// at. A process runs the scenarios it is given one after the other on one desktop; bench/accuracy
// starts one process per scenario, each under a session bus of its own, so that they run side by
// side.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capture/sound_server.h"
#include "desktop_presence/desktop_fixture.h"
#include "platform/uuid.h"
#include "support/accuracy_measure.h"
#include "support/agent_process.h"
#include "support/headless_process.h"
#include "support/temp_dir.h"
#include "util/time_format.h"

namespace corvane::testing {
namespace {

using namespace std::chrono;
using accuracy::Span;
using nlohmann::json;

// Shortened so that a scenario takes seconds; the lock detector and every other loop keep the
// agent's own periods (the idle detector then looks as often as the lock detector, every 5 s).
constexpr int kIdleThresholdMs = 10'000;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string sql(const std::string& statement) {
  return shell("psql \"$DEVSTACK_DB_URL\" -X -q -A -t -v ON_ERROR_STOP=1 -c \"" + statement +
               "\" 2>&1");
}

void xdotool(const std::string& args) {
  shell("xdotool " + args + " >/dev/null 2>&1");
}

// A program with a window of its own that takes the focus, ended with the object.
struct Window {
  Window(const std::string& program, const std::string& arguments = "")
      : pid(shell(program + " " + arguments + " >/dev/null 2>&1 & echo $!")),
        id(shell("xdotool search --sync --onlyvisible --classname " + program + " | head -n1")) {}
  ~Window() { shell("kill " + pid); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  std::string pid;
  std::string id;
};

void set_locked(bool locked) {
  call_fake("DBUS_SESSION_BUS_ADDRESS", "org.freedesktop.ScreenSaver",
            "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.SetActive",
            locked ? "boolean:true" : "boolean:false");
}

// One scenario as it is lived: seconds since its session began, and the stretches it expects.
class Script {
 public:
  explicit Script(UtcTime origin) : origin_(origin) {}

  double now() const { return duration<double>(system_clock::now() - origin_).count(); }
  // Runs `action`; answers when it happened (the middle of the time it took).
  double act(const std::function<void()>& action) const {
    const double before = now();
    action();
    return (before + now()) / 2;
  }
  // Input every half second for `seconds`; answers the time of the last.
  double type_for(double seconds) const {
    const double until = now() + seconds;
    double last = act([] { xdotool("key shift"); });
    while (now() + 0.5 < until) {
      std::this_thread::sleep_for(500ms);
      last = act([] { xdotool("key shift"); });
    }
    return last;
  }
  void wait_until(double t) const {
    const double left = t - now();
    if (left > 0) std::this_thread::sleep_for(duration<double>(left));
  }
  void expect(const std::string& kind, double start, double end) {
    expected.push_back({0, kind, start, end});
  }

  std::vector<Span> expected;

 private:
  UtcTime origin_;
};

struct Desktop {
  PrivateSoundServer& sound;
  std::string xlogo, xcalc, xmessage;
};

struct Scenario {
  std::string name;
  // Acts after the session has begun; answers when the session ends (the last activity) and
  // leaves it to be stopped.
  std::function<double(Script&, Desktop&)> run;
};

// Every scenario lasts about 240 s, so that the second a stored total is rounded to stays under
// 0.5 % of it; the pattern each one tests is repeated for as long.
constexpr double kScenarioS = 240;

// `cycles` times: typing for `typing_s`, then a lock of `locked_s` 2 s later; then typing to the
// scenario's end.
double lock_cycles(Script& s, int cycles, double typing_s, double locked_s) {
  double from = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    s.type_for(from + typing_s - s.now());
    s.wait_until(from + typing_s + 2);
    const double lock = s.act([] { set_locked(true); });
    s.wait_until(lock + locked_s);
    const double unlock = s.act([] { set_locked(false); });
    s.expect("app_focus:xlogo", from, lock);
    s.expect("locked", lock, unlock);
    from = unlock;
  }
  const double end = s.type_for(kScenarioS - s.now());
  s.expect("app_focus:xlogo", from, end);
  return end;
}

std::vector<Scenario> scenarios() {
  return {
      {"idle from the last input",
       [](Script& s, Desktop&) {
         double from = 0;
         for (int cycle = 0; cycle < 3; ++cycle) {
           const double rest = s.type_for(from + 45 - s.now());
           s.wait_until(rest + 30);
           const double back = s.act([] { xdotool("key shift"); });
           s.expect("app_focus:xlogo", from, rest);
           s.expect("idle", rest, back);
           from = back;
         }
         const double end = s.type_for(kScenarioS - s.now());
         s.expect("app_focus:xlogo", from, end);
         return end;
       }},
      {"lock shorter than the threshold",
       [](Script& s, Desktop&) { return lock_cycles(s, 6, 30, 5); }},
      {"lock longer than the threshold",
       [](Script& s, Desktop&) { return lock_cycles(s, 3, 40, 30); }},
      {"call with no input",
       [](Script& s, Desktop& d) {
         s.type_for(10);
         s.wait_until(15);
         std::unique_ptr<SoundClient> mic;
         const double began = s.act([&] {
           mic = std::make_unique<SoundClient>(d.sound, "parecord --raw -d mic", "source-outputs");
         });
         s.wait_until(kScenarioS - 30);
         const double ended = s.act([&] { mic->stop(); });
         s.wait_until(kScenarioS);
         s.expect("app_focus:xlogo", 0, ended);
         s.expect("call", began, ended);
         s.expect("idle", ended, s.now());
         return ended;
       }},
      {"loopback filter while away",
       [](Script& s, Desktop& d) {
         const double first_rest = s.type_for(20);
         const auto module =
             d.sound.client("pactl load-module module-loopback source=mic sink=speakers");
         s.wait_until(first_rest + 100);
         const double back = s.act([] { xdotool("key shift"); });
         const double rest = s.type_for(back + 20 - s.now());
         s.wait_until(kScenarioS);
         d.sound.client("pactl unload-module " + module);
         s.expect("app_focus:xlogo", 0, first_rest);
         s.expect("idle", first_rest, back);
         s.expect("app_focus:xlogo", back, rest);
         s.expect("idle", rest, s.now());
         return rest;
       }},
      {"app switches every few seconds",
       [](Script& s, Desktop& d) {
         const std::vector<std::pair<std::string, std::string>> apps{
             {"xcalc", d.xcalc}, {"xmessage", d.xmessage}, {"xlogo", d.xlogo}};
         const std::vector<double> dwell{6, 7.5, 6.5, 8, 11, 9, 12};
         double from = 0;
         std::string in_front = "xlogo";
         for (std::size_t i = 0; from + dwell[i % dwell.size()] + 6 <= kScenarioS; ++i) {
           const double stay = dwell[i % dwell.size()];
           s.type_for(stay - 0.6 - (s.now() - from));
           s.wait_until(from + stay);
           const auto& [app, window] = apps[i % apps.size()];
           const double switched = s.act([&] { xdotool("windowactivate --sync " + window); });
           s.expect("app_focus:" + in_front, from, switched);
           from = switched;
           in_front = app;
         }
         const double end = s.type_for(kScenarioS - s.now());
         s.expect("app_focus:" + in_front, from, end);
         xdotool("windowactivate --sync " + d.xlogo);
         return end;
       }},
  };
}

json rows(const std::string& query) {
  const auto out = sql("select coalesce(json_agg(r), '[]') from (" + query + ") r");
  auto parsed = json::parse(out, nullptr, false);
  if (parsed.is_discarded()) {
    std::cerr << "unreadable answer from PostgreSQL: " << out << "\n";
    return json::array();
  }
  return parsed;
}

bool delivered(AgentProcess& agent) {
  const auto until = steady_clock::now() + 120s;
  while (steady_clock::now() < until) {
    if (agent.call("get_outbox_stats", json::object())["ok"]["pending"] == 0) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

// Each total as stored, as the script lived it, and as its recorded stretches' own times add up
// (what separates a total's error due to whole seconds from one due to misdated stretches).
std::string totals_detail(const std::vector<Span>& expected, const accuracy::Recorded& recorded) {
  const auto lived = accuracy::totals_of(expected);
  const auto stretched = accuracy::totals_of(recorded.spans);
  std::string out;
  for (std::size_t i = 0; i < recorded.totals.size(); ++i) {
    const auto w = i < lived.size() ? lived[i] : accuracy::Totals{};
    const auto r = recorded.totals[i];
    const auto t = i < stretched.size() ? stretched[i] : accuracy::Totals{};
    for (const auto& [name, stored, truth, stretches] :
         {std::tuple{"active", r.active, w.active, t.active},
          std::tuple{"idle", r.idle, w.idle, t.idle},
          std::tuple{"locked", r.locked, w.locked, t.locked}}) {
      out += fmt::format("  {} {:.0f} s stored, {:.2f} s lived, {:.2f} s in its stretches\n", name,
                         stored, truth, stretches);
    }
  }
  return out;
}

int run(const std::vector<Scenario>& chosen) {
  if (env_or_empty("DEVSTACK_ORIGIN").empty() || env_or_empty("DEVSTACK_DB_URL").empty()) {
    std::cerr << "the backend stand-in is not running (DEVSTACK_ORIGIN, DEVSTACK_DB_URL)\n";
    return 2;
  }
  // The agent keeps its keyring on the outer session bus; the screensaver it watches is there too.
  const std::string session_bus = env_or_empty("DBUS_SESSION_BUS_ADDRESS");
  DesktopEnvironment desktop;
  desktop.SetUp();
  if (!DesktopEnvironment::ready()) {
    std::cerr << "no private desktop (Xvfb, openbox, dbus-daemon)\n";
    return 2;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", session_bus.c_str(), 1);
  int status = 0;
  {
    FakeService screensaver("screensaver", "DBUS_SESSION_BUS_ADDRESS");
    PrivateSoundServer sound;
    const Window xlogo("xlogo"), xcalc("xcalc"), xmessage("xmessage", "accuracy");
    Desktop d{sound, xlogo.id, xcalc.id, xmessage.id};

    const std::string email = "accuracy-" + platform::new_uuid_v4() + "@corvane.test";
    const std::string password = "Pw-" + platform::new_uuid_v4();
    const std::string user_id = sql("select devstack.create_user('" + email + "', '" + password +
                                    "', 'Employé de mesure', 'employee')");
    if (user_id.size() != 36) {
      std::cerr << "could not create the employee: " << user_id << "\n";
      return 2;
    }
    TempDir home;
    AgentProcess agent(home.path(),
                       {"CORVANE_TEST_BACKEND_ORIGIN=" + env_or_empty("DEVSTACK_ORIGIN"),
                        "CORVANE_TEST_IDLE_THRESHOLD_MS=" + std::to_string(kIdleThresholdMs),
                        "CORVANE_TEST_SYNCER_MS=1000", "PULSE_SERVER=" + sound.address()});
    const auto login = agent.call("login", {{"email", email}, {"password", password}});
    if (!login.contains("ok")) {
      std::cerr << "login failed: " << login.dump() << "\n";
      return 2;
    }
    const auto token = login["ok"]["access_token"].get<std::string>();

    struct Done {
      std::string name;
      std::string session_id;
      UtcTime origin;
      std::vector<Span> expected;
    };
    std::vector<Done> done;
    for (const auto& scenario : chosen) {
      xdotool("windowactivate --sync " + d.xlogo);
      xdotool("key shift");
      const auto origin = UtcTime{system_clock::now()};
      const auto started =
          agent.call("start_monitoring", {{"accessToken", token}, {"userId", user_id}});
      if (!started.contains("ok") || !started["ok"].is_object()) {
        std::cerr << scenario.name << ": start_monitoring failed: " << started.dump() << "\n";
        return 2;
      }
      Script script(origin);
      const double last_active = scenario.run(script, d);
      if (const auto stopped = agent.call("stop_monitoring", {{"accessToken", token}});
          !stopped.contains("ok")) {
        std::cerr << scenario.name << ": stop_monitoring failed: " << stopped.dump() << "\n";
        return 2;
      }
      script.expected.push_back({0, "session", 0, last_active});
      done.push_back({scenario.name, started["ok"]["session_id"], origin, script.expected});
      // Everything queued reaches the backend, the session's close included, before the next
      // start looks for an open session.
      if (!delivered(agent)) {
        std::cerr << "the outbox was not delivered within 120 s\n";
        return 2;
      }
    }

    agent.quit();
    const auto agent_log = read_file(agent_data_folder(home.path()) / "agent.log");

    for (const auto& scenario : done) {
      const auto where = "'" + scenario.session_id + "'";
      const auto recorded = accuracy::recorded_from_rows(
          scenario.origin,
          rows("select id, started_at, ended_at, total_active_seconds, total_idle_seconds, "
               "total_locked_seconds from work_sessions where id = " +
               where),
          rows("select work_session_id, event_type, app_name, started_at, ended_at from "
               "activity_events where work_session_id = " +
               where));
      const auto measure = accuracy::compare(scenario.expected, recorded.spans, recorded.totals);
      std::cout << accuracy::table_row(scenario.name, measure) << std::flush;
      std::cerr << scenario.name << ":\n" << totals_detail(scenario.expected, recorded);
      for (const auto& span : accuracy::joined(recorded.spans)) {
        std::cerr << fmt::format("  recorded: {} {:.2f}..{:.2f}\n", span.kind, span.start,
                                 span.end);
      }
      for (const auto& span : accuracy::joined(scenario.expected)) {
        std::cerr << fmt::format("  expected: {} {:.2f}..{:.2f}\n", span.kind, span.start,
                                 span.end);
      }
      if (!measure.passes()) {
        status = 1;
        std::cerr << "agent log:\n" << agent_log;
      }
    }
  }
  desktop.TearDown();
  return status;
}

}  // namespace
}  // namespace corvane::testing

// accuracy_desktop --list         the scenarios' names, one a line
// accuracy_desktop --header       the table's header
// accuracy_desktop [NAME...]      runs the named scenarios (all without a name), one after the
//                                 other, and prints their rows; bench/accuracy runs each in a
//                                 process and on a desktop of its own, side by side
int main(int argc, char** argv) {
  using corvane::testing::Scenario;
  const auto all = corvane::testing::scenarios();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& scenario : all)
      std::cout << scenario.name << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--header") {
    std::cout << corvane::testing::accuracy::table_header();
    return 0;
  }
  std::vector<Scenario> chosen;
  for (const auto& name : args) {
    const auto found =
        std::ranges::find_if(all, [&](const Scenario& scenario) { return scenario.name == name; });
    if (found == all.end()) {
      std::cerr << "no scenario named \"" << name << "\" (see --list)\n";
      return 2;
    }
    chosen.push_back(*found);
  }
  return corvane::testing::run(args.empty() ? all : chosen);
}

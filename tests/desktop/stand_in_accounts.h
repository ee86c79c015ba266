#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/desktop_fixture.h"

namespace corvane::testing {

// Where the desktop tests leave their screenshots, to be looked at after a run.
inline const std::filesystem::path kDesktopScreenshots =
    std::filesystem::path(CORVANE_REPO_DIR) / "build" / "test-output" / "desktop-screenshots";

// One statement against the stand-in's database; its output (or psql's error) as text.
inline std::string stand_in_sql(const std::string& statement) {
  return command_output("psql \"$DEVSTACK_DB_URL\" -X -q -A -t -v ON_ERROR_STOP=1 -c '" +
                        statement + "' 2>&1");
}

// An address no earlier run has used, so tests never meet another run's employee.
inline std::string unique_email(const std::string& prefix) {
  return prefix + "." + std::to_string(::getpid()) + "." +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
         "@orvalis.example";
}

// A new employee on the stand-in; answers the user id (36 characters), or psql's error.
inline std::string create_employee(const std::string& email, const std::string& password,
                                   const std::string& full_name) {
  return stand_in_sql("select devstack.create_user($q$" + email + "$q$, $q$" + password +
                      "$q$, $q$" + full_name + "$q$, $q$employee$q$)");
}

// Why a WebDriver test against the stand-in cannot run here; empty when it can.
inline std::string webdriver_stand_in_missing() {
  if (!TestDesktop::get().ready()) return TestDesktop::get().skip_reason();
  if (command_output("command -v WebKitWebDriver").empty()) {
    return "WebKitWebDriver missing (bash scripts/setup-deps desktop)";
  }
  if (std::getenv("DEVSTACK_ORIGIN") == nullptr) {
    return "backend stand-in not running (DEVSTACK_ORIGIN unset)";
  }
  return {};
}

// A screenshot of the agent's window, frame included, as <name>.png among the desktop tests'.
inline void screenshot_main_window(const std::string& name) {
  std::filesystem::create_directories(kDesktopScreenshots);
  const auto window =
      TestDesktop::get().x("xdotool search --onlyvisible --name '^Corvane Duzorirod$'");
  TestDesktop::get().x("import -window " + window + " " +
                       (kDesktopScreenshots / (name + ".png")).string());
}

}  // namespace corvane::testing

#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace corvane::testing {

inline const std::filesystem::path kHere =
    std::filesystem::path(CORVANE_REPO_DIR) / "tests" / "desktop_presence";

// Runs a shell command; answers its standard output.
inline std::string shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr)
    out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The private desktop of this test program (Xvfb, openbox, a session bus and a stand-in system
// bus), started once and exported to the process's environment, so the platform layer finds it as
// it would find a user's desktop.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The bus of the test run (with its keyring) stays reachable for the agent process.
    if (const char* outer = std::getenv("DBUS_SESSION_BUS_ADDRESS")) outer_bus_ = outer;
    const std::string out = shell((kHere / "desktop-session").string() + " start " +
                                  dir_.path().string() + " 2>" + (dir_ / "start.err").string());
    std::size_t start = 0;
    while (start < out.size()) {
      auto end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      if (const auto eq = line.find('='); eq != std::string::npos) {
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
      }
      start = end + 1;
    }
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    ready_ = std::getenv("DISPLAY") != nullptr && std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
  }
  void TearDown() override {
    shell((kHere / "desktop-session").string() + " stop " + dir_.path().string());
  }
  static bool ready() { return ready_; }
  static const std::string& outer_session_bus() { return outer_bus_; }

 private:
  TempDir dir_;
  static inline bool ready_ = false;
  static inline std::string outer_bus_;
};

// One fake desktop service (see fake_services.py), ended with the object.
class FakeService {
 public:
  FakeService(const std::string& kind, const char* bus_variable) {
    const auto out = dir_ / "out";
    pid_ =
        std::stoi(shell("/usr/bin/python3 " + (kHere / "fake_services.py").string() + " " + kind +
                        " \"$" + bus_variable + "\" >" + out.string() + " 2>&1 & echo $!"));
    for (int i = 0; i < 200 && !ready(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~FakeService() { stop(); }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      shell("while kill -0 " + std::to_string(pid_) + " 2>/dev/null; do sleep 0.02; done");
    }
    pid_ = -1;
  }

 private:
  static bool ready(const std::filesystem::path& out) {
    std::ifstream in(out);
    std::string line;
    return std::getline(in, line) && line == "ready";
  }
  TempDir dir_;
  int pid_ = -1;
};

// Calls a fake's method with one argument, e.g. ("SetActive", "boolean:true").
inline void call_fake(const char* bus_variable, const std::string& name, const std::string& path,
                      const std::string& method, const std::string& argument) {
  shell(std::string("dbus-send --bus=\"$") + bus_variable + "\" --print-reply --dest=" + name +
        " " + path + " " + method + " " + argument + " >/dev/null 2>&1");
}

}  // namespace corvane::testing

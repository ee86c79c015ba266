#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace corvane::testing {

// A child process with its output in a file; killed and reaped when dropped.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& output) {
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
      envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    poll();
    return pid_ > 0 && !exit_status_;
  }
  void signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // The exit code once the process has ended (-signal when a signal ended it), within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return exit_status_;
  }

 private:
  void poll() {
    if (pid_ <= 0 || exit_status_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
  }
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

inline std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr)
    out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra)
      replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// An X display (Xvfb), a window manager (openbox) and a StatusNotifier watcher on the session
// bus, shared by the tests of one program. Needs the private session bus scripts/with-session-bus
// gives the tests.
class TestDesktop {
 public:
  static TestDesktop& get() {
    static TestDesktop desktop;
    return desktop;
  }
  bool ready() const { return !display_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& display() const { return display_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Runs an X client command (xdotool, import) on the display; answers its output.
  std::string x(const std::string& command) const {
    return command_output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

 private:
  TestDesktop() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      skip_reason_ = "no private session bus (run under scripts/with-session-bus)";
      return;
    }
    for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
      if (command_output(std::string("command -v ") + tool).empty()) {
        skip_reason_ = std::string(tool) + " missing (bash scripts/setup-deps desktop)";
        return;
      }
    }
    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    if (::pipe(fds) != 0) return;
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        environment_with({}), dir_ / "xvfb.log");
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number.push_back(c);
    ::close(fds[0]);
    if (number.empty()) {
      skip_reason_ = "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    const auto env = environment_with({"DISPLAY=" + display_});
    wm_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox"}, env,
                                         dir_ / "openbox.log");
    watcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3",
                                 CORVANE_DESKTOP_TEST_DIR "/fake_sni_watcher.py"},
        env, dir_ / "watcher.log");
    const bool up = wait_until(
        [&] { return read_file(dir_ / "watcher.log").find("ready") != std::string::npos; },
        std::chrono::seconds(20));
    if (!up) {
      skip_reason_ = "StatusNotifier watcher did not start: " + read_file(dir_ / "watcher.log");
      display_.clear();
    }
  }

  TempDir dir_;
  std::string display_;
  std::string skip_reason_;
  // Ended in this order when the program exits.
  std::unique_ptr<ChildProcess> watcher_;
  std::unique_ptr<ChildProcess> wm_;
  std::unique_ptr<ChildProcess> xvfb_;
};

// One agent run: its own home, data, configuration, cache and runtime folders.
class AgentRun {
 public:
  explicit AgentRun(const std::filesystem::path& root) : root_(root) {
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
      std::filesystem::create_directories(root_ / sub);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> vars{
        "DISPLAY=" + TestDesktop::get().display(),
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
        "NO_AT_BRIDGE=1",
        // The sanitizer build's leak report would only list GTK's and WebKit's process-long caches.
        "ASAN_OPTIONS=detect_leaks=0",
    };
    vars.insert(vars.end(), extra.begin(), extra.end());
    return environment_with(vars);
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {},
                                      const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> argv{CORVANE_AGENT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env(extra_env), output());
  }

  std::filesystem::path data_folder() const { return root_ / "data" / CORVANE_APP_ID; }
  std::filesystem::path output() const { return root_ / "agent.out"; }
  std::string log() const { return read_file(data_folder() / "agent.log"); }
  std::string console() const { return read_file(output()); }
  std::filesystem::path config() const { return root_ / "config"; }

 private:
  std::filesystem::path root_;
};

}  // namespace corvane::testing

#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/host_command.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// Runs a shell command; answers its standard output without the last line break.
inline std::string sound_shell(const std::string& command) {
  std::string out = host_command_output(command);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// A PulseAudio server of the test's own (tests/capture/sound-server): a null sink "speakers" and
// a null source "mic". `address` is what PULSE_SERVER names it by.
class PrivateSoundServer {
 public:
  PrivateSoundServer() { start(); }
  ~PrivateSoundServer() { stop(); }
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  void start() {
    const std::string out = sound_shell(script() + " start " + dir_.path().string());
    address_ = out.substr(out.find('=') + 1);
  }
  void stop() { sound_shell(script() + " stop " + dir_.path().string()); }
  const std::string& address() const { return address_; }
  // Runs a sound client (pactl, parecord, paplay) against this server.
  std::string client(const std::string& command) const {
    return sound_shell("PULSE_SERVER='" + address_ + "' " + command);
  }

 private:
  static std::string script() {
    return (std::filesystem::path(CORVANE_REPO_DIR) / "tests" / "capture" / "sound-server")
        .string();
  }
  TempDir dir_;
  std::string address_;
};

// A sound client running in the background against `server` (a capture with parecord, a playback
// with paplay) until the object ends; `started` returns once the server lists its stream.
class SoundClient {
 public:
  // `list` is the pactl list that shows the stream: "source-outputs" or "sink-inputs".
  SoundClient(const PrivateSoundServer& server, const std::string& command, const char* list)
      : server_(server) {
    const std::string before = count(list);
    pid_ = std::stoi(server.client(command + " >/dev/null 2>&1 & echo $!"));
    for (int i = 0; i < 400 && count(list) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~SoundClient() { stop(); }
  SoundClient(const SoundClient&) = delete;
  SoundClient& operator=(const SoundClient&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    sound_shell("while kill -0 " + std::to_string(pid_) +
                " 2>/dev/null && ! grep -qs '^[0-9]* ([^)]*) Z' /proc/" + std::to_string(pid_) +
                "/stat; do sleep 0.01; done");
    pid_ = -1;
  }

 private:
  std::string count(const char* list) const {
    return server_.client(std::string("pactl list short ") + list + " | wc -l");
  }
  const PrivateSoundServer& server_;
  int pid_ = -1;
};

// Waits (up to 10 s) until `condition` holds; answers whether it did. For states that another
// thread reaches after a notice from the server, never as a measure of speed.
inline bool wait_until(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace corvane::testing

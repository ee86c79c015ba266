#include "support/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace corvane::testing {

using namespace std::chrono;
using nlohmann::json;

AgentProcess::AgentProcess(const std::filesystem::path& data_home, std::vector<std::string> env) {
  std::signal(SIGPIPE, SIG_IGN);  // the agent may be gone when the input is written
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, (data_home / "stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<std::string> strings = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto replaced = [&](const std::string& mine) {
      return entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
    };
    if (std::none_of(env.begin(), env.end(), replaced)) strings.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& s : strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = CORVANE_HEADLESS_BIN;
  char* argv[] = {bin.data(), nullptr};
  const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("spawn");
  }
  in_ = in[1];
  out_ = out[0];
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0) kill_now();
  if (in_ >= 0) ::close(in_);
  ::close(out_);
}

json AgentProcess::call(const std::string& cmd, const json& args, milliseconds limit) {
  const int id = next_id_++;
  const std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
  if (in_ < 0 || ::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return {};
  }
  const auto until = steady_clock::now() + limit;
  while (steady_clock::now() < until) {
    for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
      auto answer = json::parse(buffer_.substr(0, nl), nullptr, false);
      buffer_.erase(0, nl + 1);
      if (answer.is_object() && answer.contains("event")) events_.push_back(answer);
      if (answer.is_object() && answer.value("id", -1) == id) return answer;
    }
    pollfd fd{out_, POLLIN, 0};
    if (::poll(&fd, 1, 200) > 0) {
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  return {};
}

void AgentProcess::send(const std::string& cmd, const json& args) {
  const std::string line = json{{"id", next_id_++}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
  if (in_ >= 0) (void)!::write(in_, line.data(), line.size());
}

bool AgentProcess::quit_within(milliseconds limit) {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  return gone_within(limit);
}

bool AgentProcess::signal_within(int signal, milliseconds limit) {
  if (pid_ > 0) ::kill(pid_, signal);
  return gone_within(limit);
}

bool AgentProcess::gone_within(milliseconds limit) {
  const auto until = steady_clock::now() + limit;
  while (pid_ > 0) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (steady_clock::now() >= until) return false;
    pollfd none{-1, 0, 0};
    (void)::poll(&none, 0, 50);  // between two looks at the process
  }
  return true;
}

int AgentProcess::quit() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AgentProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace corvane::testing

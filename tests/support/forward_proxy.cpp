#include "support/forward_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return rc;
}

// A loopback port nobody listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

bool ForwardProxy::available() {
  return ::access("/usr/bin/tinyproxy", X_OK) == 0 || ::access("/usr/sbin/tinyproxy", X_OK) == 0;
}

ForwardProxy::ForwardProxy(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  if (!available()) return;
  port_ = free_port();
  start();
}

ForwardProxy::~ForwardProxy() {
  stop();
}

std::string ForwardProxy::url(bool with_credentials) const {
  const std::string credentials = with_credentials ? user_ + ":" + password_ + "@" : "";
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxy::log() const {
  std::ifstream in(dir_ / "tinyproxy.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ForwardProxy::restart(std::string user, std::string password) {
  stop();
  user_ = std::move(user);
  password_ = std::move(password);
  start();
}

void ForwardProxy::start() {
  const auto config = (dir_ / "tinyproxy.conf").string();
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Connect\n"
        << "Allow 127.0.0.1\nMaxClients 20\n";
    if (!user_.empty()) out << "BasicAuth " << user_ << " " << password_ << "\n";
  }
  const auto log_file = (dir_ / "tinyproxy.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> args = {"tinyproxy", "-d", "-c", config};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "tinyproxy", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("tinyproxy could not be started");
  pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (connect_to(port_) != 0) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
      pid_ = 0;
      throw std::runtime_error("tinyproxy did not listen on port " + std::to_string(port_) + ": " +
                               log());
    }
    std::this_thread::sleep_for(20ms);
  }
}

void ForwardProxy::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

}  // namespace corvane::testing

#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <stdexcept>

namespace corvane::testing {
namespace {

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct RawRequest {
  ProxiedRequest parsed;
  std::string head_without_connection;  // request line and headers, no "Connection" header
};

std::optional<RawRequest> read_request(int fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  RawRequest raw;
  const std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  raw.parsed.method = request_line.substr(0, sp1);
  raw.parsed.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  raw.head_without_connection = request_line + "\r\n";
  std::size_t content_length = 0;
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    const std::string name = lower(line.substr(0, colon));
    if (name == "connection" || name == "keep-alive") continue;
    if (name == "content-length") content_length = std::stoul(line.substr(colon + 1));
    raw.head_without_connection += line + "\r\n";
  }
  raw.parsed.body = data.substr(header_end + 4);
  while (raw.parsed.body.size() < content_length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    raw.parsed.body.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

// Sends the request to the backend with "Connection: close" and reads its whole answer; nothing
// when the backend cannot be reached.
std::optional<std::string> forward(int upstream_port, const RawRequest& raw) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(upstream_port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  send_all(fd, raw.head_without_connection + "Connection: close\r\n\r\n" + raw.parsed.body);
  std::string answer;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

void reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

int loopback_port(const std::string& origin) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!origin.starts_with(kPrefix)) return 0;
  return std::stoi(origin.substr(kPrefix.size()));
}

FaultProxy::FaultProxy(int upstream_port, Policy policy)
    : upstream_port_(upstream_port), policy_(std::move(policy)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  const char byte = 0;
  (void)!::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers)
    w.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FaultProxy::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FaultProxy::set_policy(Policy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::size_t FaultProxy::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::size_t FaultProxy::count(Fault fault) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(applied_.begin(), applied_.end(), fault));
}

void FaultProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FaultProxy::hang(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stop_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void FaultProxy::serve(int fd) {
  auto raw = read_request(fd);
  if (raw) {
    Policy policy;
    {
      std::lock_guard lock(mutex_);
      raw->parsed.index = seen_++;
      policy = policy_;
    }
    const FaultPlan plan = policy ? policy(raw->parsed) : FaultPlan{};
    {
      std::lock_guard lock(mutex_);
      applied_.push_back(plan.fault);
    }
    constexpr std::chrono::hours kForever{24};
    switch (plan.fault) {
      case Fault::PassThrough:
      case Fault::StallThenPass: {
        if (plan.fault == Fault::StallThenPass) hang(plan.stall);
        if (auto answer = forward(upstream_port_, *raw)) {
          send_all(fd, *answer);
        } else {
          reset(fd);
        }
        break;
      }
      case Fault::Answer:
        send_all(fd, "HTTP/1.1 " + std::to_string(plan.status) +
                         " Fault\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(plan.body.size()) + "\r\nConnection: close\r\n\r\n" +
                         plan.body);
        break;
      case Fault::Reset:
        reset(fd);
        break;
      case Fault::ResetAfterBackend:
        (void)forward(upstream_port_, *raw);
        reset(fd);
        break;
      case Fault::StallMidBody: {
        const auto answer = forward(upstream_port_, *raw);
        if (answer) {
          const auto head_end = answer->find("\r\n\r\n");
          const auto body_size = head_end == std::string::npos ? 0 : answer->size() - head_end - 4;
          // Half the body; an answer without one stops in the middle of its headers.
          const auto keep = body_size > 0 ? answer->size() - (body_size + 1) / 2
                                          : std::min(answer->size(), head_end) / 2;
          send_all(fd, answer->substr(0, keep));
        }
        hang(plan.stall.count() > 0 ? plan.stall : kForever);
        break;
      }
      case Fault::NeverAnswer:
        hang(plan.stall.count() > 0 ? plan.stall : kForever);
        break;
    }
  }
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  ::close(fd);
}

}  // namespace corvane::testing

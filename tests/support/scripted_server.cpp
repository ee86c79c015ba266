#include "support/scripted_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace corvane::testing {
namespace {

// The few calls where winsock and POSIX sockets differ.
#ifdef _WIN32
constexpr std::uintptr_t kNoSocket = INVALID_SOCKET;

void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("scripted server: WSAStartup failed");
}
std::string socket_error() {
  return "winsock error " + std::to_string(WSAGetLastError());
}
bool interrupted() {
  return false;
}
void close_socket(std::uintptr_t s) {
  ::closesocket(s);
}
int poll_sockets(pollfd* fds, unsigned long count) {
  return ::WSAPoll(fds, count, -1);
}
std::uintptr_t accept_connection(std::uintptr_t s) {
  return ::accept(s, nullptr, nullptr);
}
long send_some(std::uintptr_t s, std::string_view data) {
  return ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
}
long receive_some(std::uintptr_t s, char* buf, int size) {
  return ::recv(s, buf, size, 0);
}
void finish_sending(std::uintptr_t s) {
  ::shutdown(s, SD_SEND);
}

bool open_wake(std::uintptr_t& read_end, std::uintptr_t& write_end) {
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return false;
  }
  read_end = write_end = s;
  return true;
}
void wake(std::uintptr_t write_end) {
  sockaddr_in addr{};
  int len = sizeof addr;
  ::getsockname(write_end, reinterpret_cast<sockaddr*>(&addr), &len);
  ::sendto(write_end, "x", 1, 0, reinterpret_cast<sockaddr*>(&addr), len);
}
void close_wake(std::uintptr_t read_end, std::uintptr_t) {
  ::closesocket(read_end);
}
#else
constexpr int kNoSocket = -1;

void start_sockets() {}
std::string socket_error() {
  return std::strerror(errno);
}
bool interrupted() {
  return errno == EINTR;
}
void close_socket(int s) {
  ::close(s);
}
int poll_sockets(pollfd* fds, nfds_t count) {
  return ::poll(fds, count, -1);
}
int accept_connection(int s) {
  return ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
}
long send_some(int s, std::string_view data) {
  return ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
}
long receive_some(int s, char* buf, std::size_t size) {
  return ::recv(s, buf, size, 0);
}
void finish_sending(int s) {
  ::shutdown(s, SHUT_WR);
}

bool open_wake(int& read_end, int& write_end) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
  read_end = pipe_ends[0];
  write_end = pipe_ends[1];
  return true;
}
void wake(int write_end) {
  (void)!::write(write_end, "x", 1);
}
void close_wake(int read_end, int write_end) {
  ::close(read_end);
  ::close(write_end);
}
#endif

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

template <typename Socket>
void send_all(Socket fd, std::string_view data) {
  while (!data.empty()) {
    const long n = send_some(fd, data);
    if (n < 0) {
      if (interrupted()) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

template <typename Socket>
std::optional<RecordedRequest> read_request(Socket fd) {
  std::string data;
  char buf[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = receive_some(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  const std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t content_length = 0;
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (iequals(name, "Content-Length")) content_length = std::stoul(value);
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  request.body = data.substr(header_end + 4);
  while (request.body.size() < content_length) {
    const long n = receive_some(fd, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

ScriptedResponse json_response(int status, std::string body) {
  return {status, std::move(body), {{"Content-Type", "application/json"}}};
}

ScriptedResponse text_response(int status, std::string body) {
  return {status, std::move(body), {{"Content-Type", "text/plain; charset=utf-8"}}};
}

ScriptedServer::ScriptedServer(Handler handler)
    : listen_fd_(kNoSocket),
      wake_read_(kNoSocket),
      wake_write_(kNoSocket),
      handler_(std::move(handler)) {
  start_sockets();
#ifdef _WIN32
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  using AddressLength = int;
#else
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  using AddressLength = socklen_t;
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd_ == kNoSocket ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 || !open_wake(wake_read_, wake_write_)) {
    throw std::runtime_error("scripted server: " + socket_error());
  }
  AddressLength len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  wake(wake_write_);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers)
    w.join();
  close_socket(listen_fd_);
  close_wake(wake_read_, wake_write_);
}

std::string ScriptedServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ScriptedServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ScriptedServer::count(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::ranges::count_if(requests_, [&](const RecordedRequest& r) { return r.path() == path; }));
}

void ScriptedServer::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (poll_sockets(fds, 2) < 0) {
      if (interrupted()) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const Socket fd = accept_connection(listen_fd_);
    if (fd == kNoSocket) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close_socket(fd);
      return;
    }
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool ScriptedServer::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void ScriptedServer::serve(Socket fd) {
  auto request = read_request(fd);
  if (!request) {
    close_socket(fd);
    return;
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    handler = handler_;
  }
  const ScriptedResponse response = handler(*request);
  if (response.delay.count() > 0 && !wait_or_stop(response.delay)) {
    close_socket(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
  for (const auto& [name, value] : response.headers)
    out += name + ": " + value + "\r\n";
  const std::size_t announced = response.body.size() + (response.truncate_body ? 100 : 0);
  out += "Content-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n";
  out += response.body;
  send_all(fd, out);
  finish_sending(fd);
  close_socket(fd);
}

}  // namespace corvane::testing

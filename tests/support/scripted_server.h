#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::string path() const { return target.substr(0, target.find('?')); }
};

struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Announces more bytes than it sends, then closes: the body cannot be read whole.
  bool truncate_body = false;
};

// An HTTP/1.1 server on 127.0.0.1 (ephemeral port) that records every request and answers what
// the handler returns, one connection per request.
class ScriptedServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  explicit ScriptedServer(Handler handler);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string origin() const;
  void set_handler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t count(std::string_view path) const;

 private:
#ifdef _WIN32
  using Socket = std::uintptr_t;  // winsock's SOCKET
#else
  using Socket = int;
#endif
  void accept_loop();
  void serve(Socket fd);
  bool wait_or_stop(std::chrono::milliseconds delay);

  Socket listen_fd_;
  // What wakes the accept loop when the server stops: a pipe on POSIX; on Windows, whose poll
  // takes sockets only, a loopback UDP socket that the server sends one datagram to.
  Socket wake_read_;
  Socket wake_write_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An answer with a JSON body and Content-Type application/json.
ScriptedResponse json_response(int status, std::string body);
// An answer with a plain-text body.
ScriptedResponse text_response(int status, std::string body);

}  // namespace corvane::testing

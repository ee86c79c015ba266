#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// What the proxy does with one request.
enum class Fault {
  PassThrough,        // forward it and relay the answer
  Answer,             // answer `status` and `body` itself; the backend never sees it
  Reset,              // reset the connection before the backend sees the request
  ResetAfterBackend,  // forward it, let the backend answer, then reset instead of relaying
  StallThenPass,      // wait `stall`, then forward it and relay the answer
  StallMidBody,       // forward it, relay the status line and half the answer, then hang
  NeverAnswer,        // read the request and hang
};

struct FaultPlan {
  Fault fault = Fault::PassThrough;
  int status = 503;
  std::string body;
  std::chrono::milliseconds stall{0};

  static FaultPlan with(Fault fault, std::chrono::milliseconds stall = {}) {
    FaultPlan plan;
    plan.fault = fault;
    plan.stall = stall;
    return plan;
  }
  static FaultPlan answer(int status, std::string body) {
    FaultPlan plan;
    plan.fault = Fault::Answer;
    plan.status = status;
    plan.body = std::move(body);
    return plan;
  }
};

struct ProxiedRequest {
  std::size_t index = 0;  // 0 for the first request the proxy saw
  std::string method;
  std::string target;
  std::string body;
};

// An HTTP/1.1 proxy on 127.0.0.1 (ephemeral port) in front of a backend on 127.0.0.1:port. Each
// request is handled as `policy` decides; every connection carries one request. Hanging
// connections are let go when the proxy is destroyed.
class FaultProxy {
 public:
  using Policy = std::function<FaultPlan(const ProxiedRequest&)>;

  FaultProxy(int upstream_port, Policy policy);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string origin() const;
  int port() const { return port_; }
  void set_policy(Policy policy);
  // Requests seen, and how many of them got each fault.
  std::size_t requests() const;
  std::size_t count(Fault fault) const;

 private:
  void accept_loop();
  void serve(int fd);
  void hang(std::chrono::milliseconds limit);

  int upstream_port_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  Policy policy_;
  std::size_t seen_ = 0;
  std::vector<Fault> applied_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// The port of an http://127.0.0.1:port origin; 0 when it is not one.
int loopback_port(const std::string& origin);

}  // namespace corvane::testing

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_transport.h"

namespace corvane::platform {

// An HTTP transport answered in memory by the test's handler; every request is recorded. With
// no handler every request fails as if nothing answered. A stop requested through the session's
// limits ends its requests as the system's transport does: one sent after it fails at once, one
// in progress fails when its answer comes.
class SimHttpTransport final : public HttpTransport {
 public:
  using Handler = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;

  // Called by a handler: its request stalls as one to a server that accepted the connection and
  // never answers, until the request's own stop (true) or its time limit, the total one or else
  // the stall one (false). Nothing else ends it, as nothing else ends the system's requests.
  static bool stall() {
    const HttpLimits* limits = current_limits();
    if (limits == nullptr) return false;
    const std::chrono::nanoseconds limit = limits->total.value_or(limits->stall);
    if (limits->cancel == nullptr) {
      StopSignal never;
      (void)never.sleep_for(limit);
      return false;
    }
    return limits->cancel->sleep_for(limit);
  }

  void set_handler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
  }
  std::vector<HttpLimits> limits() const {
    std::lock_guard lock(state_->mutex);
    return state_->limits;
  }

  std::expected<std::unique_ptr<HttpSession>, std::string> open_session(
      const HttpLimits& limits) const override {
    std::lock_guard lock(state_->mutex);
    state_->limits.push_back(limits);
    return std::make_unique<Session>(state_, limits);
  }

 private:
  struct State {
    mutable std::mutex mutex;
    Handler handler;
    std::vector<HttpRequest> requests;
    std::vector<HttpLimits> limits;
  };
  class Session final : public HttpSession {
   public:
    Session(std::shared_ptr<State> state, const HttpLimits& limits)
        : state_(std::move(state)), limits_(limits) {}
    std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
      const auto cancelled = [] {
        return std::unexpected(std::string("Request cancelled: the agent is stopping"));
      };
      if (stopped()) return cancelled();
      Handler handler;
      {
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(request);
        handler = state_->handler;
      }
      if (!handler) return std::unexpected(std::string("Couldn't connect to server"));
      current_limits() = &limits_;
      auto answer = handler(request);
      current_limits() = nullptr;
      if (stopped()) return cancelled();
      return answer;
    }

   private:
    bool stopped() const { return limits_.cancel != nullptr && limits_.cancel->requested(); }

    std::shared_ptr<State> state_;
    HttpLimits limits_;
  };

  // The limits of the request whose handler runs on this thread.
  static const HttpLimits*& current_limits() {
    thread_local const HttpLimits* limits = nullptr;
    return limits;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::platform

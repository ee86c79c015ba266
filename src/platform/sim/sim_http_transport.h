#pragma once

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
    return std::make_unique<Session>(state_, limits.cancel);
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
    Session(std::shared_ptr<State> state, const StopSignal* cancel)
        : state_(std::move(state)), cancel_(cancel) {}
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
      auto answer = handler(request);
      if (stopped()) return cancelled();
      return answer;
    }

   private:
    bool stopped() const { return cancel_ != nullptr && cancel_->requested(); }

    std::shared_ptr<State> state_;
    const StopSignal* cancel_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::platform

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http_transport.h"

namespace corvane::platform {

// An HTTP transport answered in memory by the test's handler; every request is recorded. With
// no handler every request fails as if nothing answered.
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
    return std::make_unique<Session>(state_);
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
    explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
      Handler handler;
      {
        std::lock_guard lock(state_->mutex);
        state_->requests.push_back(request);
        handler = state_->handler;
      }
      if (!handler) return std::unexpected(std::string("Couldn't connect to server"));
      return handler(request);
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::platform

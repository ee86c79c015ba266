#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// The session last reported to the interface, as it was reported.
struct SessionSnapshot {
  std::string hostname;
  std::optional<std::string> session_id;
  std::optional<std::string> started_at;
  std::optional<std::string> access_token;
  std::optional<std::string> user_id;
};

class SessionState {
 public:
  explicit SessionState(std::string hostname) { data_.hostname = std::move(hostname); }

  const std::string& hostname() const { return data_.hostname; }  // fixed for the run

  SessionSnapshot snapshot() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  // Runs `change` on the record under its lock; `change` must not take other locks.
  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    change(data_);
  }

 private:
  mutable std::mutex mutex_;
  SessionSnapshot data_;
};

// Serialises the session lookup and start commands for their whole run.
struct SessionMutex {
  std::mutex mutex;
};

}  // namespace corvane

#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform {

// Starts the agent when the user logs on (Windows: the per-user Run entry; freedesktop: an
// autostart desktop entry), with `argument` on its command line.
class StartAtLogon {
 public:
  virtual ~StartAtLogon() = default;
  virtual std::expected<void, std::string> enable(std::string_view app_id,
                                                  std::string_view argument) = 0;
};

// One agent process per user. The first process to acquire keeps the claim until it ends.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // True when this process holds the claim, false when another process of the user does.
  virtual std::expected<bool, std::string> acquire(std::string_view app_id) = 0;
};

}  // namespace corvane::platform

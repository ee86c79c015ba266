#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace corvane::platform {

// Makes sure the agent starts once when the user logs on, with `argument` on its command line.
// Where the package starts it for every user (Windows: the MSI's machine Run entry; freedesktop:
// the package's entry under /etc/xdg/autostart), the agent keeps no entry of its own and removes
// the one an older build wrote, which would start it a second time or in the package's stead.
// Otherwise (Linux without the package) it writes its per-user autostart entry.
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

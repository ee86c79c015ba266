#pragma once

#include "platform/session_integration.h"

namespace corvane::platform {

// The freedesktop autostart entry, ~/.config/autostart/<app id>.desktop, unless the package's
// entry for every user (<app id>.desktop under a system folder of $XDG_CONFIG_DIRS, by default
// /etc/xdg/autostart) is there: then the user's own is removed, since the user's would take the
// place of the package's.
class LinuxStartAtLogon final : public StartAtLogon {
 public:
  std::expected<void, std::string> enable(std::string_view app_id,
                                          std::string_view argument) override;
};

// An exclusive lock on a file in the user's runtime folder, held until the process ends.
class LinuxSingleInstance final : public SingleInstance {
 public:
  ~LinuxSingleInstance() override;
  std::expected<bool, std::string> acquire(std::string_view app_id) override;

 private:
  int fd_ = -1;
};

}  // namespace corvane::platform

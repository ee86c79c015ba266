#include "platform/windows/credential_errors.h"

#include <fmt/format.h>

namespace corvane::platform {

std::string credential_error_name(DWORD code) {
  switch (code) {
    case ERROR_NO_SUCH_LOGON_SESSION:
      return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case ERROR_NOT_FOUND:
      return "Windows ERROR_NOT_FOUND";
    case ERROR_BAD_USERNAME:
      return "Windows ERROR_BAD_USERNAME";
    case ERROR_INVALID_FLAGS:
      return "Windows ERROR_INVALID_FLAGS";
    case ERROR_INVALID_PARAMETER:
      return "Windows ERROR_INVALID_PARAMETER";
    default:
      return fmt::format("Windows error code {}", code);
  }
}

}  // namespace corvane::platform

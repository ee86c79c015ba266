#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The paths an export may write to. The page names the path, but only a path the employee has
// just chosen in the window shell's save dialog is accepted, once: a page (or anything speaking
// for it) cannot make the agent write elsewhere.
class ExportDestinations {
 public:
  // Called by the save dialog with the path it returned.
  void allow(std::filesystem::path path);
  // The path when it is the one allowed, which is then used up; otherwise the French error.
  std::expected<std::filesystem::path, std::string> take(std::string_view path,
                                                         std::string_view format);

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> allowed_;
};

}  // namespace corvane

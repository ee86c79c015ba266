#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "util/clock.h"

namespace corvane {

// "running.json" in the data folder: present while the agent runs, removed by its exit handler.
// Found at a start, it tells that the previous run ended without it (killed, crashed, power cut),
// and since it is rewritten at each heartbeat, when that run was last alive and who was signed in.
class AliveMarker {
 public:
  static constexpr const char* kFileName = "running.json";

  struct Content {
    UtcTime last_alive_at;
    // Signed in at that moment; none when nobody was.
    std::optional<std::string> user_id;
    bool recording = false;
  };

  explicit AliveMarker(std::filesystem::path folder) : file_(std::move(folder) / kFileName) {}

  // What a previous run left; none when it ended cleanly (or never ran). A marker that cannot be
  // read still tells of an unclean end, at an unknown time (`last_alive_at` then the epoch).
  std::optional<Content> left_behind() const;
  std::expected<void, std::string> touch(const Content& now) const;
  std::expected<void, std::string> remove() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace corvane

#include "monitoring/alive_marker.h"

#include <nlohmann/json.hpp>

#include "backend/request_parts.h"
#include "platform/small_files.h"
#include "util/time_format.h"

namespace corvane {

std::optional<AliveMarker::Content> AliveMarker::left_behind() const {
  auto text = platform::read_small_file(file_);
  if (!text) return std::nullopt;
  Content content{UtcTime{}, std::nullopt, false};
  const auto parsed = decode_json(*text);
  if (!parsed || !parsed->is_object()) return content;
  if (const auto at = parsed->find("last_alive_at"); at != parsed->end() && at->is_string()) {
    if (const auto time = parse_rfc3339(at->get<std::string>())) {
      content.last_alive_at = time->instant;
    }
  }
  if (const auto user = parsed->find("user_id"); user != parsed->end() && user->is_string()) {
    content.user_id = user->get<std::string>();
  }
  if (const auto rec = parsed->find("recording"); rec != parsed->end() && rec->is_boolean()) {
    content.recording = rec->get<bool>();
  }
  return content;
}

std::expected<void, std::string> AliveMarker::touch(const Content& now) const {
  nlohmann::json content{{"last_alive_at", format_rfc3339_utc(now.last_alive_at)},
                         {"recording", now.recording}};
  content["user_id"] = now.user_id ? nlohmann::json(*now.user_id) : nlohmann::json(nullptr);
  return platform::write_small_file(file_, compact_json(content));
}

std::expected<void, std::string> AliveMarker::remove() const {
  return platform::remove_small_file(file_);
}

}  // namespace corvane

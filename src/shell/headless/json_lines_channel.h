#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "util/event_sink.h"

namespace corvane {

// The command channel as JSON lines: a request {"cmd": ..., "args": {...}, "id": ...} per input
// line, an answer {"id": ..., "ok": ...} or {"id": ..., "err": "..."} per output line, and events
// as {"event": ..., "payload": ...}. Output lines are written whole, one at a time.
class JsonLinesChannel final : public EventSink {
 public:
  using Writer = std::function<void(std::string_view line)>;

  JsonLinesChannel(CommandTable& table, Writer writer)
      : table_(table), writer_(std::move(writer)) {}

  void handle_line(std::string_view line);
  void emit(std::string_view name, const nlohmann::json& payload) override;

 private:
  void write(const nlohmann::ordered_json& message);

  CommandTable& table_;
  Writer writer_;
  std::mutex write_mutex_;
};

}  // namespace corvane

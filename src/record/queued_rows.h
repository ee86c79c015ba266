#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "outbox/store.h"

namespace corvane {

// Whether a queued row is the employee's: rows name their owner, and rows of no owner yet go to
// whoever signs in next. With no employee known every row is.
bool is_queued_for(const QueuedRow& row, const std::optional<std::string>& user_id);

// Every queued row of the employee, a page at a time, in queueing order.
std::expected<void, std::string> for_each_queued(
    OutboxStore& outbox, const std::optional<std::string>& user_id,
    const std::function<std::expected<void, std::string>(const QueuedRow&)>& visit);

// The payload as JSON; nothing when it is not a JSON object.
std::optional<nlohmann::json> queued_payload(const QueuedRow& row);

// A queued row as the export shows it: what it would write, where, and how its delivery stands.
nlohmann::ordered_json queued_row_json(const QueuedRow& row);

// "heartbeat", "activity_event", "work_session", "session_close" or "other".
std::string_view queued_kind(const QueuedRow& row);

}  // namespace corvane

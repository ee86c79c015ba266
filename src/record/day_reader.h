#pragma once

#include <expected>
#include <optional>
#include <string>

#include "outbox/store.h"
#include "record/backend_pages.h"
#include "record/day_record.h"

namespace corvane {

// The backend's rows of the day: the sessions that overlap it, then each one's events and
// heartbeats within it. The error is the first read's French text.
std::expected<void, std::string> read_backend_day(const BackendReader& reader, const LocalDay& day,
                                                  DayRecordBuilder& builder);

// The employee's queued rows (every row when nobody is known).
std::expected<void, std::string> read_queued_day(OutboxStore& outbox,
                                                 const std::optional<std::string>& user_id,
                                                 DayRecordBuilder& builder);

}  // namespace corvane

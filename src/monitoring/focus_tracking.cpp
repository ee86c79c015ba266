#include "monitoring/focus_tracking.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>

#include "backend/request_parts.h"
#include "monitoring/activity_events.h"
#include "outbox/store.h"
#include "platform/uuid.h"
#include "util/time_format.h"

namespace corvane {
namespace {

// Lower-cases what can take part in a match of the (ASCII) privacy words. Full Unicode
// lower-casing maps exactly three kinds of characters to ASCII letters: A-Z, the Kelvin sign (to
// "k") and the dotted capital I (to "i" and a combining dot); everything else stays non-ASCII
// either way, so leaving it untouched gives the same matches.
std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\u212A") {
      out += 'k';
      i += 2;
    } else if (text.substr(i, 2) == "\u0130") {
      out += "i\u0307";
      i += 1;
    } else {
      out += c;
    }
  }
  return out;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  for (const auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool continues(const FocusRecord& record, const platform::ForegroundApp& app) {
  if (record.app_name != app.app_name) return false;
  return record.is_private || record.window_title == app.window_title;
}

// Without titles a record is one stretch of one application, as a private window's is.
FocusRecord open_record(const platform::ForegroundApp& app, const std::string& session_id,
                        const ClockReading& now, bool record_titles) {
  if (!record_titles) return {app.app_name, std::string(), session_id, now, true};
  return {app.app_name, app.window_title, session_id, now,
          is_private_window(app.app_name, app.window_title)};
}

// A record opened while titles were recorded and reported after they no longer are goes without
// its title: the choice applies to what is sent from the moment it is known.
FocusRecord without_title_unless_recorded(FocusRecord record, const WindowTracker& tracker) {
  if (!tracker.record_window_titles.load()) {
    record.window_title.clear();
    record.is_private = true;
  }
  return record;
}

// Where a record ends when it is closed at `now`: at `now`, or where the state left Active. A
// poll that raced a detector's transition opens a record after it; that one ends before it began
// and is dropped.
ClockReading active_until(const MonitoringContext* context, const ClockReading& now) {
  if (context == nullptr) return now;
  std::optional<ClockReading> left;
  switch (context->activity_state.get()) {
    case ActivityState::Idle:
      left = context->idle_started_at.get();
      break;
    case ActivityState::Locked:
      left = context->locked_started_at.get();
      break;
    case ActivityState::Active:
      break;
  }
  return left && left->monotonic < now.monotonic ? *left : now;
}

}  // namespace

bool is_private_window(std::string_view app_name, std::string_view window_title) {
  static constexpr std::array<std::string_view, 4> kPasswordManagers{"1password", "bitwarden",
                                                                     "keepass", "lastpass"};
  static constexpr std::array<std::string_view, 3> kPrivateTitles{"incognito", "private",
                                                                  "inprivate"};
  return contains_any(lower_case(app_name), kPasswordManagers) ||
         contains_any(lower_case(window_title), kPrivateTitles);
}

void record_focus_event(const FocusRecord& record, const ClockReading& end, OutboxStore* outbox,
                        MonitoringContext* context) {
  const auto length = end.monotonic - record.started_at.monotonic;
  if (length < std::chrono::seconds{1}) return;
  // With a session's totals to count into, the seconds are those the active total gains.
  const auto duration = context != nullptr
                            ? static_cast<std::int64_t>(context->count_period("app_focus", length))
                            : counted_seconds(record.started_at, end);
  if (context != nullptr) context->last_activity_at.set(end.wall);
  if (outbox == nullptr) return;
  const auto id = platform::new_uuid_v4();
  const nlohmann::json payload{
      {"id", id},
      {"work_session_id", record.session_id},
      {"event_type", "app_focus"},
      {"app_name", record.app_name},
      {"window_title",
       record.is_private ? nlohmann::json(nullptr) : nlohmann::json(record.window_title)},
      {"started_at", format_rfc3339_utc(record.started_at.wall)},
      {"ended_at", format_rfc3339_utc(end.wall)},
      {"duration_seconds", duration}};
  const auto owner = context != nullptr ? context->user_id.get() : std::nullopt;
  // Totals count what was stored (see record_inactivity_event).
  if (!outbox->enqueue("activity_events", "INSERT", id, compact_json(payload),
                       owner.value_or("")) &&
      context != nullptr) {
    context->uncount_period("app_focus", length, static_cast<std::uint64_t>(duration));
  }
}

void close_focus(WindowTracker& tracker, const Clock& clock) {
  close_focus(tracker, clock.now());
}

void close_focus(WindowTracker& tracker, const ClockReading& at) {
  const auto record = tracker.current.take();
  if (!record) return;
  const auto outbox = tracker.outbox.get();
  if (!outbox) return;
  const auto context = tracker.context.get();
  record_focus_event(without_title_unless_recorded(*record, tracker),
                     end_before_suspend(record->started_at, active_until(context.get(), at)),
                     outbox.get(), context.get());
}

void resume_focus(const MonitoringServices& services, const std::string& session_id,
                  const ClockReading& at) {
  if (services.context->activity_state.get() != ActivityState::Active) return;
  const auto foreground = services.foreground.foreground_app();
  if (!foreground) return;
  WindowTracker& tracker = *services.window_tracker;
  tracker.current.set_if_empty(
      open_record(*foreground, session_id, at, tracker.record_window_titles.load()));
}

bool focus_tracker_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  WindowTracker& tracker = *services.window_tracker;
  MonitoringContext& context = *services.context;
  std::lock_guard resuming(tracker.resuming);
  const auto now = services.clock.now();

  const auto session_id = context.session_id.get();
  if (!session_id || context.activity_state.get() != ActivityState::Active) {
    if (auto record = tracker.current.take()) {
      record_focus_event(without_title_unless_recorded(*record, tracker),
                         end_before_suspend(record->started_at, active_until(&context, now)),
                         services.outbox.get(), &context);
    }
    return true;
  }

  const auto foreground = services.foreground.foreground_app();
  const bool record_titles = tracker.record_window_titles.load();
  const auto switched_at = services.foreground.foreground_changed_at();
  ClockReading switch_at = now;
  const auto ended = tracker.current.update([&](std::optional<FocusRecord>& current) {
    std::optional<FocusRecord> taken;
    // A record the machine slept through ends at the suspend, even when the same window is in
    // front after the resume.
    const bool slept = current && suspended_between(current->started_at, now).count() > 0;
    if (current && foreground && !slept && current->session_id == *session_id &&
        continues(*current, *foreground)) {
      return taken;
    }
    taken = std::exchange(current, std::nullopt);
    // Another window came to the front since this record opened: the switch is dated by the
    // desktop's notice, not by this poll (a title change inside a window is dated by the poll).
    const bool dated = taken && !slept && switched_at &&
                       *switched_at > taken->started_at.monotonic && *switched_at <= now.monotonic;
    switch_at = dated ? reading_at(now, *switched_at) : now;
    if (foreground) current = open_record(*foreground, *session_id, switch_at, record_titles);
    return taken;
  });
  if (ended) {
    record_focus_event(without_title_unless_recorded(*ended, tracker),
                       end_before_suspend(ended->started_at, switch_at), services.outbox.get(),
                       &context);
  }
  return true;
}

}  // namespace corvane

#include "monitoring/call_tracking.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "monitoring/activity_events.h"
#include "monitoring/focus_tracking.h"
#include "monitoring/monitoring_context.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int64_t kLongestPieceSeconds = 299;
// Two readings of the last input differ by the time between them; more than this is new input.
constexpr nanoseconds kSameInput = std::chrono::seconds{1};

// The call event, without a total: its time is counted by the application in the foreground.
void queue_call(MonitoringContext& context, OutboxStore* outbox, const std::string& session_id,
                const ClockReading& start, const ClockReading& end) {
  const auto duration = counted_seconds(start, end);
  if (duration < 1 || outbox == nullptr) return;
  (void)queue_period_event(*outbox, context, session_id, kCallEvent, start, end, duration);
}

// Ends the open stretch at `end`; its last piece is reported when the whole stretch was long
// enough to be a call.
void end_stretch(MonitoringContext& context, OutboxStore* outbox, const ClockReading& end) {
  auto open = context.call.take();
  if (!open) return;
  const auto shortest = milliseconds(context.idle_threshold_ms.load() / kShortestCallPerThreshold);
  if (end.monotonic - open->origin.monotonic > shortest) {
    queue_call(context, outbox, open->session_id, open->piece, end);
  }
}

// Logs when the capture state stops (or starts again) being readable, once per change.
void note_call_detection(const MonitoringServices& services,
                         const std::expected<platform::CaptureActivity, std::string>& activity) {
  auto& unavailable = services.context->call.unavailable;
  if (!activity && !unavailable.exchange(true)) {
    services.log.write(LogLevel::Warn, "call",
                       fmt::format("{}: {}", kCallDetectionUnavailable, activity.error()));
  } else if (activity && unavailable.exchange(false)) {
    services.log.write(LogLevel::Info, "call", "call detection available again");
  }
}

}  // namespace

std::uint64_t presence_idle_ms(const MonitoringServices& services, std::uint64_t input_idle_ms) {
  if (services.context->call.switched_off.load()) return input_idle_ms;
  const auto activity = services.capture.capture_activity();
  if (!activity) return input_idle_ms;
  if (activity->capturing) return 0;
  if (activity->since == nanoseconds{0}) return input_idle_ms;
  const auto since_end = std::max(services.clock.monotonic() - activity->since, nanoseconds{0});
  return std::min<std::uint64_t>(
      input_idle_ms,
      static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(since_end).count()));
}

ClockReading presence_resumed_at(const MonitoringServices& services, const ClockReading& now,
                                 std::uint64_t input_idle_ms, const ClockReading& idle_start) {
  std::optional<nanoseconds> first;
  const auto input = now.monotonic - milliseconds(input_idle_ms);
  if (input > idle_start.monotonic) first = input;
  // The raw input stream tells the first input of the return itself.
  if (const nanoseconds raw{services.counters->first_input_ns.load()};
      raw >= nanoseconds{0} && raw > idle_start.monotonic) {
    first = first ? std::min(*first, raw) : raw;
  }
  if (!services.context->call.switched_off.load()) {
    const auto activity = services.capture.capture_activity();
    if (activity && activity->capturing) {
      const auto since = std::max(activity->since, idle_start.monotonic);
      first = first ? std::min(*first, since) : since;
    }
  }
  if (!first) return now;
  return *first <= idle_start.monotonic ? idle_start
                                        : reading_at(now, std::min(*first, now.monotonic));
}

void track_calls(const MonitoringServices& services, const std::string& session_id) {
  MonitoringContext& context = *services.context;
  CallPresence& call = context.call;
  if (call.switched_off.load()) return;
  const auto activity = services.capture.capture_activity();
  note_call_detection(services, activity);
  call.set_programs(activity ? activity->programs : std::vector<platform::CapturingProgram>{});
  const auto now = services.clock.now();
  const bool capturing = activity && activity->capturing;
  const auto state = context.activity_state.get();
  call.capturing.store(capturing);
  call.in_call.store(capturing && state != ActivityState::Locked);

  if (!capturing || state == ActivityState::Locked) {
    // The stretch ends with the capture, or at the lock.
    const bool ended = activity && !activity->capturing && activity->since > nanoseconds{0};
    end_stretch(context, services.outbox.get(),
                ended && state != ActivityState::Locked ? reading_at(now, activity->since) : now);
    return;
  }
  if (state == ActivityState::Idle) {
    // Somebody in a call is there: the idle period ends where the capture began (the sound
    // server's time, not this tick's), its seconds before that stay idle.
    ClockReading call_began = reading_at(now, std::min(activity->since, now.monotonic));
    if (const auto idle_start = context.idle_started_at.get();
        idle_start && call_began.monotonic <= idle_start->monotonic) {
      call_began = *idle_start;
    }
    std::lock_guard resuming(services.window_tracker->resuming);
    const auto back = context.leave_idle(call_began);
    if (back.changed) {
      if (back.ended) {
        record_inactivity_event(session_id, back.ended->event_type, back.ended->started_at,
                                back.ended->ended_at, services.outbox.get(), context);
      }
      resume_focus(services, session_id, call_began);
      services.log.write(LogLevel::Info, "call", "Microphone in use: user present");
    }
  }

  // Presence without input runs from the later of the capture's start and the last input.
  nanoseconds quiet_from = activity->since;
  if (const auto idle = services.presence.input_idle_ms()) {
    quiet_from = std::max(quiet_from, now.monotonic - milliseconds(*idle));
  }
  auto open = call.stretch();
  if (open &&
      (open->session_id != session_id || open->origin.monotonic + kSameInput < quiet_from)) {
    // Input came since the stretch opened: it ended there. A new session ends it now.
    end_stretch(context, services.outbox.get(),
                open->session_id == session_id ? reading_at(now, quiet_from) : now);
    open.reset();
  }
  if (!open) {
    const auto start = reading_at(now, std::min(quiet_from, now.monotonic));
    call.open({start, start, session_id});
    return;
  }
  // A long call is reported in pieces, as idle and locked periods are, so that a crash loses
  // little of it.
  if (whole_seconds_between(open->piece, now) > kLongestPieceSeconds) {
    queue_call(context, services.outbox.get(), session_id, open->piece, now);
    call.piece_reported(now);
  }
}

void flush_call(MonitoringContext& context, OutboxStore* outbox) {
  flush_call(context, outbox, context.clock().now());
}

void flush_call(MonitoringContext& context, OutboxStore* outbox, const ClockReading& end) {
  end_stretch(context, outbox, end);
}

}  // namespace corvane

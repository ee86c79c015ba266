#include "sessions/work_sessions.h"

#include <mutex>

#include "sessions/session_control.h"
#include "sessions/session_records.h"
#include "token_manager/usable_token.h"

namespace corvane {
namespace {

constexpr std::string_view kWorkSessionModule = "session";

// The session already reported to the interface for `user_id`, if any, as Session info.
std::optional<nlohmann::ordered_json> held_session(const SessionServices& services,
                                                   std::string_view user_id) {
  const auto held = services.state->snapshot();
  if (!held.session_id || held.user_id != user_id) return std::nullopt;
  return SessionInfo{*held.session_id, held.started_at.value_or(""), held.hostname}.to_json();
}

// Recording belongs to one employee: a session still held for another user (signed out without
// its stop) is closed, under its owner, before anything is answered to this one.
std::expected<void, std::string> end_other_users_recording(const SessionServices& services,
                                                           std::string_view user_id) {
  const auto held = services.state->snapshot();
  if (!held.session_id || held.user_id == user_id) return {};
  services.log.write(LogLevel::Info, kWorkSessionModule,
                     "Session " + *held.session_id +
                         " of another user closed before recording for " + std::string(user_id));
  return stop_recording(services);
}

// The open session found on the backend, unless this workstation has already queued its close:
// then it is closed, whatever the backend still says.
std::expected<std::optional<SessionInfo>, std::string> open_session_to_attach(
    const SessionServices& services, std::string_view token, std::string_view user_id) {
  auto found = find_open_session(services.backend, services.clock, token, user_id,
                                 services.state->hostname());
  if (!found || !*found) return found;
  auto closing = services.outbox ? services.outbox->has_queued_close((*found)->session_id)
                                 : std::expected<bool, std::string>(false);
  if (!closing) return std::unexpected(closing.error());
  if (*closing) {
    services.log.write(LogLevel::Info, kWorkSessionModule,
                       "Session " + (*found)->session_id + " is closed here; not attached");
    return std::optional<SessionInfo>{};
  }
  return found;
}

nlohmann::ordered_json attach_found(const SessionServices& services, const SessionInfo& info,
                                    const std::string& token, std::string_view user_id,
                                    const MonitorPeriods& periods) {
  // Taken up after a crash or a power cut: its totals go on from what was already recorded.
  const auto recorded = recorded_session_totals(services, token, info.session_id);
  return attach_session(services, info, token, std::string(user_id), periods, recorded);
}

// What asking for `user_id`'s session starts with, the session lock held until `then` has
// answered: another user's recording ends, a session already held for this one is answered as it
// is, and otherwise `then` answers with the token to use.
template <typename Then>
SessionAnswer for_user_serially(const SessionServices& services, std::string_view access_token,
                                std::string_view user_id, Then then) {
  std::lock_guard serial(services.mutex->mutex);
  if (auto ended = end_other_users_recording(services, user_id); !ended) {
    return std::unexpected(ended.error());
  }
  if (auto held = held_session(services, user_id)) return *held;
  return then(usable_token(*services.tokens, access_token));
}

}  // namespace

SessionAnswer get_active_session(const SessionServices& services, std::string_view access_token,
                                 std::string_view user_id, const MonitorPeriods& periods) {
  return for_user_serially(services, access_token, user_id,
                           [&](const std::string& token) -> SessionAnswer {
                             auto found = open_session_to_attach(services, token, user_id);
                             if (!found) return std::unexpected(found.error());
                             if (!*found) return nullptr;
                             return attach_found(services, **found, token, user_id, periods);
                           });
}

SessionAnswer start_monitoring(const SessionServices& services, std::string_view access_token,
                               std::string_view user_id, const MonitorPeriods& periods) {
  return for_user_serially(
      services, access_token, user_id, [&](const std::string& token) -> SessionAnswer {
        const auto& hostname = services.state->hostname();
        if (auto found = open_session_to_attach(services, token, user_id); found && *found) {
          return attach_found(services, **found, token, user_id, periods);
        }
        close_orphan_sessions(services, token, user_id, hostname);
        auto created = create_session(services, user_id, hostname);
        if (!created) return std::unexpected(created.error());
        return attach_session(services, *created, token, std::string(user_id), periods);
      });
}

SessionAnswer stop_monitoring(const SessionServices& services) {
  std::lock_guard serial(services.mutex->mutex);
  if (auto stopped = stop_recording(services); !stopped) return std::unexpected(stopped.error());
  return nullptr;
}

}  // namespace corvane

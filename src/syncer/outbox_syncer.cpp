#include "syncer/outbox_syncer.h"

#include <fmt/format.h>

#include "auth/silent_reauth.h"
#include "backend/request_parts.h"
#include "syncer/session_recovery.h"
#include "util/ticker.h"

namespace corvane {
namespace {

constexpr std::string_view kSyncer = "syncer";

bool is_session_insert(const OutboxRow& row) {
  return row.table_name == "work_sessions" && row.operation == "INSERT";
}

std::string string_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

OutboxSyncer::OutboxSyncer(SyncerInputs inputs)
    : in_(std::move(inputs)), last_tick_(in_.clock.monotonic()) {}

void OutboxSyncer::run(std::stop_token stop, std::chrono::nanoseconds period) {
  Ticker ticker(period, in_.clock.monotonic());
  while (wait_for_tick(ticker, in_.clock, stop))
    tick();
}

void OutboxSyncer::tick() {
  const auto now = in_.clock.monotonic();
  const auto elapsed = now - last_tick_;
  last_tick_ = now;
  const bool wake = elapsed > kWakeThreshold;
  if (wake) {
    in_.auth.log.write(
        LogLevel::Info, "watchdog",
        fmt::format("Wake detected (elapsed {}s since last tick), forcing refresh",
                    std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  }
  // Nobody signed in: the token manager answers NotSignedIn without a request or a log line.
  auto token = token_for_pass(wake);
  if (!token) return;
  pass(std::move(*token));
}

std::optional<std::string> OutboxSyncer::token_for_pass(bool wake) {
  TokenManager& tokens = *in_.auth.tokens;
  const TokenOutcome outcome = wake ? tokens.refresh() : tokens.get_valid_token();
  switch (outcome.kind) {
    case TokenOutcomeKind::Token:
      report_recovered();
      return outcome.text;
    case TokenOutcomeKind::AuthInvalid:
      in_.auth.log.write(
          LogLevel::Warn, kSyncer,
          fmt::format("Refresh auth_invalid: {} \u2014 running silent_reauth", outcome.text));
      return token_after_reauth(reauthenticate());
    case TokenOutcomeKind::Network:
      in_.auth.log.write(LogLevel::Warn, kSyncer,
                         fmt::format("Refresh network error (no banner): {}", outcome.text));
      return std::nullopt;
    case TokenOutcomeKind::NotSignedIn:
      return std::nullopt;
  }
  return std::nullopt;
}

OutboxSyncer::Reauth OutboxSyncer::reauthenticate() {
  const auto email = reauth_email(in_.auth);
  if (!email) return {ReauthKind::NoCredentials, {}};
  auto outcome = silent_reauth(in_.auth, *email);
  switch (outcome.kind) {
    case SilentReauthKind::Session:
      return {ReauthKind::Session, outcome.session.value("access_token", std::string())};
    case SilentReauthKind::NoCredentials:
      return {ReauthKind::NoCredentials, {}};
    case SilentReauthKind::PasswordChanged:
      (void)in_.auth.credentials->delete_password(*email);
      return {ReauthKind::PasswordChanged, {}};
    case SilentReauthKind::Network:
      in_.auth.log.write(LogLevel::Warn, "silent-reauth",
                         fmt::format("Network error: {}", outcome.message));
      return {ReauthKind::Network, {}};
  }
  return {};
}

std::optional<std::string> OutboxSyncer::token_after_reauth(const Reauth& reauth) {
  switch (reauth.kind) {
    case ReauthKind::Session:
      report_recovered();
      return reauth.access_token;
    case ReauthKind::NoCredentials:
    case ReauthKind::PasswordChanged:
      report_expired(reauth.kind);
      return std::nullopt;
    case ReauthKind::Network:
      return std::nullopt;
  }
  return std::nullopt;
}

void OutboxSyncer::report_recovered() {
  if (!auth_expired_reported_) return;
  auth_expired_reported_ = false;
  in_.events.emit("auth-recovered", nullptr);
}

void OutboxSyncer::report_expired(ReauthKind kind) {
  if (auth_expired_reported_) return;
  auth_expired_reported_ = true;
  const char* reason = kind == ReauthKind::PasswordChanged ? "password_changed" : "no_credentials";
  in_.events.emit("auth-expired", nlohmann::json{{"reason", reason}});
}

void OutboxSyncer::pass(std::string batch_token) {
  auto rows = in_.outbox->collect_pending(kBatchSize);
  if (!rows) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("Outbox read failed: {}", rows.error()));
    return;
  }
  if (rows->empty()) return;
  if (!client_) {
    auto client = delivery_client(in_.auth.backend, in_.cancel);
    if (!client) {
      postpone(rows->front(), {DeliveryKind::Unreachable, "Network error: " + client.error()});
      return;
    }
    client_.emplace(std::move(*client));
  }
  replaced_ids_.clear();
  for (const OutboxRow& row : *rows) {
    if (in_.cancel.stop_requested()) break;
    if (names_replaced_id(row)) continue;
    const auto outcome = deliver_row(*client_, in_.auth.backend, row, batch_token);
    if (handle_delivery(row, outcome, batch_token) == Flow::StopPass) break;
  }
  flush_delivered();
}

OutboxSyncer::Flow OutboxSyncer::handle_delivery(const OutboxRow& row,
                                                 const DeliveryOutcome& outcome,
                                                 std::string& batch_token) {
  switch (outcome.kind) {
    case DeliveryKind::Delivered:
      remove_delivered(row);
      return Flow::Continue;
    case DeliveryKind::Failed:
      (void)in_.outbox->mark_failed(row.id, outcome.message);
      in_.auth.log.write(
          LogLevel::Error, kSyncer,
          fmt::format("Sync failed [{}.{}]: {}", row.table_name, row.operation, outcome.message));
      return Flow::Continue;
    case DeliveryKind::Conflict:
      if (is_session_insert(row)) return recover_conflict(row, outcome, batch_token, false);
      in_.auth.log.write(
          LogLevel::Error, kSyncer,
          fmt::format("Conflict [{}.{}]: {}", row.table_name, row.operation, outcome.message));
      (void)in_.outbox->mark_failed(row.id, outcome.message);
      return Flow::Continue;
    case DeliveryKind::AuthRejected:
      in_.auth.log.write(LogLevel::Warn, kSyncer,
                         fmt::format("REST auth error ({}), refreshing token...", outcome.message));
      return refresh_and_retry(row, batch_token);
    case DeliveryKind::Unreachable:
      postpone(row, outcome);
      return Flow::StopPass;
  }
  return Flow::Continue;
}

OutboxSyncer::Flow OutboxSyncer::refresh_and_retry(const OutboxRow& row, std::string& batch_token) {
  const TokenOutcome refreshed = in_.auth.tokens->refresh();
  std::string token;
  switch (refreshed.kind) {
    case TokenOutcomeKind::Token:
      token = refreshed.text;
      break;
    case TokenOutcomeKind::AuthInvalid: {
      in_.auth.log.write(
          LogLevel::Warn, kSyncer,
          fmt::format("Refresh mid-batch auth_invalid: {} \u2014 silent_reauth", refreshed.text));
      auto reauthed = token_after_reauth(reauthenticate());
      if (!reauthed) return Flow::StopPass;
      token = std::move(*reauthed);
      break;
    }
    case TokenOutcomeKind::Network:
      in_.auth.log.write(LogLevel::Warn, kSyncer,
                         fmt::format("Refresh network mid-batch: {}", refreshed.text));
      return Flow::StopPass;
    case TokenOutcomeKind::NotSignedIn:
      return Flow::StopPass;
  }

  const auto retry = deliver_row(*client_, in_.auth.backend, row, token);
  switch (retry.kind) {
    case DeliveryKind::Delivered:
      batch_token = token;
      remove_delivered(row);
      return Flow::Continue;
    case DeliveryKind::Conflict:
      if (is_session_insert(row)) {
        batch_token = token;
        return recover_conflict(row, retry, batch_token, true);
      }
      (void)in_.outbox->mark_failed(row.id, retry.message);
      return Flow::Continue;
    case DeliveryKind::AuthRejected:
    case DeliveryKind::Failed:
      (void)in_.outbox->mark_failed(row.id, retry.message);
      in_.auth.log.write(LogLevel::Error, kSyncer,
                         fmt::format("Retry after refresh failed: {}", retry.message));
      return Flow::Continue;
    case DeliveryKind::Unreachable:
      postpone(row, retry);
      return Flow::StopPass;
  }
  return Flow::Continue;
}

OutboxSyncer::Flow OutboxSyncer::recover_conflict(const OutboxRow& row,
                                                  const DeliveryOutcome& conflict,
                                                  const std::string& token, bool retry) {
  // The adoption rewrites queued rows: what was delivered before it goes first, as delivered.
  flush_delivered();
  in_.auth.log.write(LogLevel::Info, kSyncer,
                     fmt::format("409 work_sessions INSERT{} \u2014 recovering {}",
                                 retry ? " (retry)" : "", row.target_id));
  auto payload = decode_json(row.payload);
  if (!payload) {
    // Nothing to look up with: the local insert is abandoned.
    (void)in_.outbox->remove(row);
    return Flow::Continue;
  }
  auto found = find_open_session(in_.auth.backend, token, string_member(*payload, "user_id"),
                                 string_member(*payload, "computer_hostname"), in_.cancel);
  if (!found) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("409 recovery failed: {}", found.error().message));
    // The insert stays queued so that the next pass recovers it: an unreachable backend costs no
    // attempt and ends the pass, any other failure counts as the conflict's attempt.
    if (found.error().unreachable) return Flow::StopPass;
    (void)in_.outbox->mark_failed(row.id, conflict.message);
    return Flow::Continue;
  }
  if (!*found) {
    (void)in_.outbox->remove(row);
    in_.auth.log.write(LogLevel::Warn, kSyncer, "409 recovery: no active session found on server");
    return Flow::Continue;
  }
  // A row changed while it was being sent (a close merged into it) stays queued and is sent again
  // as it is now; the adoption waits for its next conflict.
  const auto removed = in_.outbox->remove(row);
  if (removed && !*removed) return Flow::Continue;

  const OpenSession& adopted = **found;
  in_.session_state->update([&](SessionSnapshot& s) {
    s.session_id = adopted.id;
    s.started_at = adopted.started_at;
  });
  in_.monitoring->session_id.set(adopted.id);
  replaced_ids_.push_back(row.target_id);
  const auto rewritten = in_.outbox->rewrite_target(row.target_id, adopted.id);
  in_.auth.log.write(LogLevel::Info, kSyncer,
                     fmt::format("409 recovery: adopted {}, rewrote {} records", adopted.id,
                                 rewritten ? *rewritten : 0));
  return Flow::Continue;
}

bool OutboxSyncer::names_replaced_id(const OutboxRow& row) const {
  for (const auto& id : replaced_ids_) {
    if (row.target_id == id || row.payload.find(id) != std::string::npos) return true;
  }
  return false;
}

void OutboxSyncer::remove_delivered(const OutboxRow& row) {
  delivered_.push_back(row);
}

void OutboxSyncer::flush_delivered() {
  // One transaction for the pass's delivered rows. A row changed while it was being sent stays
  // queued and goes again as it is now; should the agent die before this, the rows go again and
  // the backend takes an identical replay as a no-op.
  (void)in_.outbox->remove(std::span<const OutboxRow>(delivered_));
  delivered_.clear();
}

void OutboxSyncer::postpone(const OutboxRow& row, const DeliveryOutcome& outcome) {
  in_.auth.log.write(LogLevel::Warn, kSyncer,
                     fmt::format("Delivery postponed, backend unreachable [{}.{}]: {}",
                                 row.table_name, row.operation, outcome.message));
}

}  // namespace corvane

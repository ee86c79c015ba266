#include "syncer/outbox_syncer.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "auth/silent_reauth.h"
#include "backend/request_parts.h"
#include "backend/retry_after.h"
#include "sessions/session_adoption.h"
#include "syncer/insert_batches.h"
#include "syncer/session_owner.h"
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
    : in_(std::move(inputs)),
      last_tick_(in_.clock.monotonic()),
      uniform_(in_.uniform ? in_.uniform : seeded_uniform_source()) {}

void OutboxSyncer::run(const StopSignal& stop, std::chrono::nanoseconds period) {
  // Workstations started together (a Monday morning, a restored network) do not all knock at once.
  planned_wait_ = next_pass_wait(period, {.spread = true}, uniform_);
  auto due = in_.clock.monotonic() + planned_wait_;
  while (wait_until(due, in_.clock, stop)) {
    tick();
    planned_wait_ = next_pass_wait(period, ending_, uniform_);
    due = in_.clock.monotonic() + planned_wait_;
  }
}

void OutboxSyncer::tick() {
  std::unique_lock<Turn> turn;
  if (in_.turn != nullptr) turn = std::unique_lock(*in_.turn);
  const auto now = in_.clock.monotonic();
  const auto elapsed = now - last_tick_;
  last_tick_ = now;
  ending_ = {};
  const bool wake =
      elapsed > std::max<std::chrono::nanoseconds>(kWakeThreshold, planned_wait_ + kTickPeriod);
  if (wake) {
    in_.auth.log.write(
        LogLevel::Info, "watchdog",
        fmt::format("Wake detected (elapsed {}s since last tick), forcing refresh",
                    std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
  }
  // Nobody signed in: the token manager answers NotSignedIn without a request or a log line.
  token_refused_in_tick_ = false;
  const auto held = in_.auth.tokens->held_tokens();
  auto token = token_for_pass(wake);
  if (token) {
    fresh_token_ = !held || held->access_token != *token;
    pass(std::move(*token));
  }
  // A start without network got through (here or in a command): the interface leaves its
  // offline look.
  if (in_.auth.tokens->take_restored_recovery()) restored_recovery_pending_ = true;
  finish_recovery();
}

std::optional<std::string> OutboxSyncer::token_for_pass(bool wake) {
  TokenManager& tokens = *in_.auth.tokens;
  const TokenOutcome outcome =
      wake ? tokens.refresh(in_.cancel) : tokens.get_valid_token(in_.cancel);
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
      outage_ = true;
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
  // Said at the end of the tick, once the backend has not refused the token meanwhile: a token
  // it keeps refusing must not make the interface flip between lost and recovered every pass.
  if (auth_expired_reported_) recovery_pending_ = true;
}

void OutboxSyncer::finish_recovery() {
  const bool recovered =
      (recovery_pending_ || restored_recovery_pending_) && !token_refused_in_tick_;
  recovery_pending_ = false;
  if (!recovered) return;
  auth_expired_reported_ = false;
  restored_recovery_pending_ = false;
  in_.events.emit("auth-recovered", nullptr);
}

void OutboxSyncer::report_expired(ReauthKind kind) {
  recovery_pending_ = false;
  restored_recovery_pending_ = false;
  // The employee must sign in again: no later start may resume offline as them. What they
  // recorded stays queued under their id and goes once they have signed in; meanwhile a page
  // built anew still shows whose recording goes on.
  in_.auth.credentials->identity().withdraw();
  if (auth_expired_reported_) return;
  auth_expired_reported_ = true;
  const char* reason = kind == ReauthKind::PasswordChanged ? "password_changed" : "no_credentials";
  in_.events.emit("auth-expired", nlohmann::json{{"reason", reason}});
}

void OutboxSyncer::pass(std::string batch_token) {
  // Only the signed-in user's rows: another employee's wait, untouched, for their owner's token.
  const auto owner = in_.auth.tokens->user_id();
  if (!owner) return;
  pass_owner_ = *owner;
  owner_change_logged_ = false;
  rewrite_late_rows_of_adoptions();
  replaced_ids_.clear();
  seen_in_pass_.clear();
  suspect_.reset();
  delivered_after_suspect_ = false;
  requests_left_ = kRequestsPerPass;
  bool stopped = false;
  bool resolved_owners = false;
  while (!stopped && requests_left_ > 0) {
    auto rows = in_.outbox->collect_pending(
        requests_left_ * static_cast<std::int64_t>(kRowsPerRequest), *owner);
    if (!rows) {
      in_.auth.log.write(LogLevel::Error, kSyncer,
                         fmt::format("Outbox read failed: {}", rows.error()));
      break;
    }
    if (!resolved_owners) {
      resolved_owners = true;
      if (resolve_session_owners(batch_token, *owner) > 0) continue;
    }
    std::erase_if(*rows, [&](const OutboxRow& row) { return seen_in_pass_.contains(row.id); });
    if (rows->empty()) break;
    session_delivered_ = false;
    stopped = !deliver_rows(*rows, batch_token);
    // A session's rows wait behind its insert: once it has gone, they are collected in this
    // pass rather than the next one.
    if (!session_delivered_) break;
    flush_delivered();
  }
  if (!stopped && client_) retry_suspect(batch_token);
  flush_delivered();
}

std::expected<HttpClient*, std::string> OutboxSyncer::client() {
  if (!client_) {
    auto client = delivery_client(in_.auth.backend, in_.cancel);
    if (!client) return std::unexpected("Network error: " + client.error());
    client_.emplace(std::move(*client));
  }
  return &*client_;
}

bool OutboxSyncer::deliver_rows(const std::vector<OutboxRow>& rows, std::string& batch_token) {
  if (auto http = client(); !http) {
    postpone(rows.front(), {DeliveryKind::Unreachable, http.error()});
    return false;
  }
  const bool after_outage = outage_;
  InsertBatches batches(rows, kRowsPerRequest);
  // Rows naming a session replaced during the pass wait for the next one, rewritten by then.
  const auto wait_for_rewrite = [this](const OutboxRow& row) {
    if (!names_replaced_id(row)) return false;
    seen_in_pass_.insert(row.id);
    return true;
  };
  while (requests_left_ > 0) {
    if (cancelled() || owner_changed()) return false;
    const auto positions = batches.next(wait_for_rewrite);
    if (positions.empty()) break;
    std::vector<OutboxRow> batch;
    batch.reserve(positions.size());
    for (const std::size_t i : positions) {
      seen_in_pass_.insert(rows[i].id);
      batch.push_back(rows[i]);
    }
    answered_ = false;
    if (deliver_batch_rows(batch, batch_token, AuthStep::First) == Flow::StopPass) return false;
    if (after_outage && answered_) {
      // Every workstation that waited for the backend finds it back within the same period: the
      // rest of this queue waits for a pass started at a random point of the next one.
      outage_ = false;
      ending_.spread = true;
      in_.auth.log.write(LogLevel::Info, kSyncer,
                         "Backend reachable again; the next pass starts at a random point of the "
                         "period");
      return false;
    }
  }
  return true;
}

OutboxSyncer::Flow OutboxSyncer::deliver_batch_rows(std::span<const OutboxRow> rows,
                                                    std::string& batch_token, AuthStep step) {
  if (rows.size() == 1) {
    return handle_delivery(rows.front(), send_row(rows.front(), batch_token), batch_token);
  }
  const auto outcome = send_batch(rows, batch_token);
  switch (outcome.kind) {
    case DeliveryKind::Delivered:
      // Deleted while the next batch is on its way, or at the end of the pass.
      for (const OutboxRow& row : rows)
        remove_delivered(row);
      return Flow::Continue;
    case DeliveryKind::Unreachable:
      return batch_unreachable(rows, outcome, batch_token);
    case DeliveryKind::AuthRejected:
      // Refused because its owner signed out: their rows wait, whole, for their next sign-in.
      if (owner_changed()) return Flow::StopPass;
      // A 403 on a token issued in this tick is row-level security refusing some row.
      if (outcome.status == 403 && fresh_token_) return split_batch(rows, batch_token);
      switch (step) {
        case AuthStep::First: {
          in_.auth.log.write(
              LogLevel::Warn, kSyncer,
              fmt::format("REST auth error ({}), refreshing token...", outcome.message));
          auto token = token_after_refusal(batch_token);
          if (!token) return Flow::StopPass;
          batch_token = std::move(*token);
          fresh_token_ = true;
          return deliver_batch_rows(rows, batch_token, AuthStep::Refreshed);
        }
        case AuthStep::Refreshed: {
          in_.auth.log.write(
              LogLevel::Warn, kSyncer,
              fmt::format("Refreshed token refused ({}) \u2014 silent_reauth", outcome.message));
          token_refused_in_tick_ = true;
          if (owner_changed()) return Flow::StopPass;
          auto token = owners_token(token_after_reauth(reauthenticate()));
          if (!token) return Flow::StopPass;
          batch_token = std::move(*token);
          fresh_token_ = true;
          return deliver_batch_rows(rows, batch_token, AuthStep::Reauthenticated);
        }
        case AuthStep::Reauthenticated:
          in_.auth.log.write(LogLevel::Warn, kSyncer,
                             fmt::format("Token refused after re-authentication ({}); pass ended",
                                         outcome.message));
          return Flow::StopPass;
      }
      return Flow::StopPass;
    case DeliveryKind::Conflict:
    case DeliveryKind::Failed:
      return split_batch(rows, batch_token);
  }
  return Flow::Continue;
}

OutboxSyncer::Flow OutboxSyncer::split_batch(std::span<const OutboxRow> rows,
                                             std::string& batch_token) {
  const std::size_t half = rows.size() / 2;
  if (deliver_batch_rows(rows.first(half), batch_token, AuthStep::First) == Flow::StopPass) {
    return Flow::StopPass;
  }
  return deliver_batch_rows(rows.subspan(half), batch_token, AuthStep::First);
}

OutboxSyncer::Flow OutboxSyncer::batch_unreachable(std::span<const OutboxRow> rows,
                                                   const DeliveryOutcome& outcome,
                                                   std::string& batch_token) {
  const bool rest_asked = ending_.retry_after.has_value();
  if (!rest_asked && pass_endings_[rows.front().id] + 1 >= kStallPasses) {
    // The same batch ended the pass again and again: perhaps one row's request fails on its own
    // (a proxy resetting it). Its rows go one by one, under the rule for a single row.
    for (const OutboxRow& row : rows) {
      if (cancelled()) return Flow::StopPass;
      if (handle_delivery(row, send_row(row, batch_token), batch_token) == Flow::StopPass) {
        return Flow::StopPass;
      }
    }
    return Flow::Continue;
  }
  ++pass_endings_[rows.front().id];
  postpone(rows.front(), outcome);
  return Flow::StopPass;
}

DeliveryOutcome OutboxSyncer::send_row(const OutboxRow& row, const std::string& token) {
  --requests_left_;
  auto outcome = deliver_row(*client_, in_.auth.backend, row, token);
  note_answer(outcome);
  return outcome;
}

DeliveryOutcome OutboxSyncer::send_batch(std::span<const OutboxRow> rows,
                                         const std::string& token) {
  --requests_left_;
  // The rows delivered so far are deleted while this request is on its way: on a backlog the
  // delete costs about a quarter of a batch's round trip. Only the outbox is shared, and it
  // serialises its own use; a crash before the delete sends them again, an identical replay.
  std::optional<std::jthread> flush;
  if (!delivered_.empty()) flush.emplace([this] { flush_delivered(); });
  auto outcome = deliver_batch(*client_, in_.auth.backend, rows, token);
  flush.reset();
  note_answer(outcome);
  return outcome;
}

void OutboxSyncer::note_answer(const DeliveryOutcome& outcome) {
  if (outcome.kind != DeliveryKind::Unreachable) {
    answered_ = true;
    return;
  }
  if (outcome.status != 429 && outcome.status != 503) return;
  const auto asked = parse_retry_after(outcome.retry_after, in_.clock.now_utc());
  if (asked && (!ending_.retry_after || *asked > *ending_.retry_after)) {
    ending_.retry_after = *asked;
  }
}

std::int64_t OutboxSyncer::resolve_session_owners(const std::string& batch_token,
                                                  const std::string& owner) {
  auto sessions = in_.outbox->ownerless_sessions(1000);
  if (!sessions) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("Outbox read failed: {}", sessions.error()));
    return 0;
  }
  std::int64_t mine = 0;
  std::size_t asked = 0;
  for (const auto& session : *sessions) {
    if (asked == kOwnerLookupsPerPass || cancelled()) break;
    if (owner_checked_.contains({owner, session})) continue;
    auto http = client();
    if (!http) break;
    ++asked;
    auto found = read_session_owner(in_.auth.backend, **http, batch_token, session);
    if (!found) {
      // Asked again at a later pass.
      in_.auth.log.write(
          LogLevel::Warn, kSyncer,
          fmt::format("Owner of session {} unknown for now: {}", session, found.error().message));
      break;
    }
    owner_checked_.insert({owner, session});
    if (!*found) {
      // Not a session this user may see: someone else's, whose own token will tell.
      in_.auth.log.write(LogLevel::Info, kSyncer,
                         fmt::format("Rows of session {} queued without an owner are not {}'s; "
                                     "left for its owner",
                                     session, owner));
      continue;
    }
    auto assigned = in_.outbox->assign_session_owner(session, **found);
    if (!assigned) {
      in_.auth.log.write(LogLevel::Error, kSyncer,
                         fmt::format("Outbox write failed: {}", assigned.error()));
      continue;
    }
    in_.auth.log.write(LogLevel::Info, kSyncer,
                       fmt::format("Rows of session {} queued without an owner go to {}: {}",
                                   session, **found, *assigned));
    if (**found == owner) mine += *assigned;
  }
  return mine;
}

OutboxSyncer::Flow OutboxSyncer::handle_delivery(const OutboxRow& row,
                                                 const DeliveryOutcome& outcome,
                                                 std::string& batch_token) {
  switch (outcome.kind) {
    case DeliveryKind::Delivered:
      remove_delivered(row);
      return Flow::Continue;
    case DeliveryKind::Failed:
      spend_attempt(row, outcome.message);
      in_.auth.log.write(
          LogLevel::Error, kSyncer,
          fmt::format("Sync failed [{}.{}]: {}", row.table_name, row.operation, outcome.message));
      return Flow::Continue;
    case DeliveryKind::Conflict:
      if (is_session_insert(row)) return recover_conflict(row, outcome, batch_token, false);
      in_.auth.log.write(
          LogLevel::Error, kSyncer,
          fmt::format("Conflict [{}.{}]: {}", row.table_name, row.operation, outcome.message));
      spend_attempt(row, outcome.message);
      return Flow::Continue;
    case DeliveryKind::AuthRejected:
      if (owner_changed()) return Flow::StopPass;
      if (outcome.status == 403 && fresh_token_) {
        // Refused to a token the backend has just issued: row-level security refuses the row
        // itself. Refreshing again for every such row would only hammer the token endpoint.
        spend_attempt(row, outcome.message);
        in_.auth.log.write(
            LogLevel::Error, kSyncer,
            fmt::format("Sync failed [{}.{}]: {}", row.table_name, row.operation, outcome.message));
        return Flow::Continue;
      }
      in_.auth.log.write(LogLevel::Warn, kSyncer,
                         fmt::format("REST auth error ({}), refreshing token...", outcome.message));
      return refresh_and_retry(row, batch_token);
    case DeliveryKind::Unreachable:
      return unreachable(row, outcome);
  }
  return Flow::Continue;
}

OutboxSyncer::Flow OutboxSyncer::unreachable(const OutboxRow& row, const DeliveryOutcome& outcome) {
  const int endings = ++pass_endings_[row.id];
  // A backend that asks for rest is answered with rest, not with the rows behind this one.
  if (endings >= kStallPasses && !suspect_ && !ending_.retry_after) {
    // Set aside: the rows behind it tell whether the backend is down or this row alone fails.
    in_.auth.log.write(
        LogLevel::Warn, kSyncer,
        fmt::format("Delivery of [{}.{}] {} ended {} passes in a row; trying the "
                    "rows behind it first: {}",
                    row.table_name, row.operation, row.target_id, endings, outcome.message));
    suspect_ = row;
    return Flow::Continue;
  }
  // No answer, or the backend's own trouble: the pass ends and no attempt is spent.
  postpone(row, outcome);
  return Flow::StopPass;
}

void OutboxSyncer::retry_suspect(std::string& batch_token) {
  if (!suspect_ || !delivered_after_suspect_) return;
  const OutboxRow row = std::move(*suspect_);
  suspect_.reset();
  const auto outcome = send_row(row, batch_token);
  if (outcome.kind != DeliveryKind::Unreachable) {
    (void)handle_delivery(row, outcome, batch_token);
    return;
  }
  // Other rows got through in this very pass: this one's failure is its own.
  in_.auth.log.write(LogLevel::Error, kSyncer,
                     fmt::format("Sync failed [{}.{}] while other rows were delivered: {}",
                                 row.table_name, row.operation, outcome.message));
  // Its count of ended passes is kept: when due again it is tried after the others at once.
  mark_failed(row, outcome.message);
}

void OutboxSyncer::spend_attempt(const OutboxRow& row, std::string_view message) {
  pass_endings_.erase(row.id);
  mark_failed(row, message);
}

void OutboxSyncer::mark_failed(const OutboxRow& row, std::string_view message) {
  if (auto marked = in_.outbox->mark_failed(row.id, message); !marked) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("Outbox write failed: {}", marked.error()));
  }
}

bool OutboxSyncer::owner_changed() {
  if (in_.auth.tokens->user_id() == pass_owner_) return false;
  if (!owner_change_logged_) {
    owner_change_logged_ = true;
    in_.auth.log.write(LogLevel::Info, kSyncer,
                       fmt::format("Signed-in user changed during the pass; the rows of {} wait "
                                   "for their own token",
                                   pass_owner_));
  }
  return true;
}

std::optional<std::string> OutboxSyncer::owners_token(std::optional<std::string> token) {
  if (!token || owner_changed()) return std::nullopt;
  return token;
}

std::optional<std::string> OutboxSyncer::token_after_refusal(const std::string& rejected) {
  // The token manager answers for whoever is signed in now: on a shared workstation, after a
  // sign-out and a sign-in mid-pass, another employee, under whose token every row of this pass
  // would be refused and spend its attempts.
  if (owner_changed()) return std::nullopt;
  // Never the cached token: the backend just refused the pass's token, however fresh it looks.
  const TokenOutcome refreshed = in_.auth.tokens->refresh_rejected(rejected, in_.cancel);
  switch (refreshed.kind) {
    case TokenOutcomeKind::Token:
      return owners_token(refreshed.text);
    case TokenOutcomeKind::AuthInvalid:
      if (owner_changed()) return std::nullopt;
      in_.auth.log.write(
          LogLevel::Warn, kSyncer,
          fmt::format("Refresh mid-batch auth_invalid: {} \u2014 silent_reauth", refreshed.text));
      return owners_token(token_after_reauth(reauthenticate()));
    case TokenOutcomeKind::Network:
      in_.auth.log.write(LogLevel::Warn, kSyncer,
                         fmt::format("Refresh network mid-batch: {}", refreshed.text));
      return std::nullopt;
    case TokenOutcomeKind::NotSignedIn:
      return std::nullopt;
  }
  return std::nullopt;
}

OutboxSyncer::Flow OutboxSyncer::refresh_and_retry(const OutboxRow& row, std::string& batch_token) {
  auto refreshed = token_after_refusal(batch_token);
  if (!refreshed) return Flow::StopPass;
  const std::string token = std::move(*refreshed);

  const auto retry = send_row(row, token);
  batch_token = token;
  fresh_token_ = true;
  switch (retry.kind) {
    case DeliveryKind::Delivered:
      remove_delivered(row);
      return Flow::Continue;
    case DeliveryKind::Conflict:
      if (is_session_insert(row)) return recover_conflict(row, retry, batch_token, true);
      spend_attempt(row, retry.message);
      return Flow::Continue;
    case DeliveryKind::AuthRejected:
      if (retry.status == 401) return reauthenticate_and_retry(row, retry, batch_token);
      [[fallthrough]];
    case DeliveryKind::Failed:
      spend_attempt(row, retry.message);
      in_.auth.log.write(LogLevel::Error, kSyncer,
                         fmt::format("Retry after refresh failed: {}", retry.message));
      return Flow::Continue;
    case DeliveryKind::Unreachable:
      return unreachable(row, retry);
  }
  return Flow::Continue;
}

OutboxSyncer::Flow OutboxSyncer::reauthenticate_and_retry(const OutboxRow& row,
                                                          const DeliveryOutcome& refused,
                                                          std::string& batch_token) {
  // A token the backend has just issued is refused too: the sign-in itself is in question. The
  // row is not, so no attempt is spent whatever happens; the stored password decides, and
  // without one the employee is asked to sign in again.
  in_.auth.log.write(
      LogLevel::Warn, kSyncer,
      fmt::format("Refreshed token refused ({}) \u2014 silent_reauth", refused.message));
  token_refused_in_tick_ = true;
  if (owner_changed()) return Flow::StopPass;
  auto reauthed = owners_token(token_after_reauth(reauthenticate()));
  if (!reauthed) return Flow::StopPass;
  batch_token = *reauthed;
  fresh_token_ = true;
  const auto retry = send_row(row, batch_token);
  if (retry.kind == DeliveryKind::AuthRejected && retry.status == 401) {
    in_.auth.log.write(
        LogLevel::Warn, kSyncer,
        fmt::format("Token refused after re-authentication ({}); pass ended", retry.message));
    return Flow::StopPass;
  }
  if (retry.kind == DeliveryKind::AuthRejected) {
    spend_attempt(row, retry.message);
    return Flow::Continue;
  }
  return handle_delivery(row, retry, batch_token);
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
    spend_attempt(row, conflict.message);
    return Flow::Continue;
  }
  if (!*found) {
    // The conflict is gone (closed meanwhile) or was something else: the insert stays queued and
    // goes again at a later pass, with the conflict's attempt spent.
    in_.auth.log.write(LogLevel::Warn, kSyncer, "409 recovery: no active session found on server");
    spend_attempt(row, conflict.message);
    return Flow::Continue;
  }
  const OpenSession& adopted = **found;
  // A session this workstation has already closed is never taken up again: its close is queued
  // and, once delivered, lets this insert through.
  if (auto closing = in_.outbox->has_queued_close(adopted.id); !closing || *closing) {
    in_.auth.log.write(
        LogLevel::Info, kSyncer,
        closing ? fmt::format("409 recovery: {} is closed here, its close goes first", adopted.id)
                : fmt::format("409 recovery: outbox read failed: {}", closing.error()));
    return Flow::Continue;
  }
  // One transaction: the local insert goes and the queued rows name the adopted session. A row
  // changed while it was being sent (a close merged into it) stays queued and is sent again as it
  // is now; the adoption waits for its next conflict.
  const auto adopted_here = in_.outbox->adopt_session(row, adopted.id);
  if (!adopted_here) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("409 recovery: outbox write failed: {}", adopted_here.error()));
    return Flow::Continue;
  }
  if (!*adopted_here) return Flow::Continue;

  // The live recording switches only when it still records into the conflicting session.
  follow_adopted_session(*in_.monitoring, *in_.session_state, row.target_id, adopted.id,
                         adopted.started_at);
  replaced_ids_.push_back(row.target_id);
  adoptions_.insert_or_assign(row.target_id, adopted.id);
  in_.auth.log.write(
      LogLevel::Info, kSyncer,
      fmt::format("409 recovery: adopted {}, rewrote {} records", adopted.id, **adopted_here));
  return Flow::Continue;
}

bool OutboxSyncer::names_replaced_id(const OutboxRow& row) const {
  for (const auto& id : replaced_ids_) {
    if (row.target_id == id || row.payload.find(id) != std::string::npos) return true;
  }
  return false;
}

void OutboxSyncer::remove_delivered(const OutboxRow& row) {
  pass_endings_.erase(row.id);
  if (suspect_) delivered_after_suspect_ = true;
  if (is_session_insert(row)) session_delivered_ = true;
  delivered_.push_back(row);
}

void OutboxSyncer::flush_delivered() {
  // One transaction for the pass's delivered rows. A row changed while it was being sent stays
  // queued and goes again as it is now; should the agent die before this, the rows go again and
  // the backend takes an identical replay as a no-op.
  if (auto removed = in_.outbox->remove(std::span<const OutboxRow>(delivered_)); !removed) {
    in_.auth.log.write(LogLevel::Error, kSyncer,
                       fmt::format("Outbox write failed: {}", removed.error()));
  }
  delivered_.clear();
}

void OutboxSyncer::rewrite_late_rows_of_adoptions() {
  for (const auto& [local_id, adopted_id] : adoptions_) {
    auto rewritten = in_.outbox->rewrite_target(local_id, adopted_id);
    if (!rewritten) {
      in_.auth.log.write(LogLevel::Error, kSyncer,
                         fmt::format("Outbox write failed: {}", rewritten.error()));
    } else if (*rewritten > 0) {
      in_.auth.log.write(LogLevel::Info, kSyncer,
                         fmt::format("Rows queued for {} after its adoption now name {}: {}",
                                     local_id, adopted_id, *rewritten));
    }
  }
}

void OutboxSyncer::postpone(const OutboxRow& row, const DeliveryOutcome& outcome) {
  outage_ = true;
  in_.auth.log.write(LogLevel::Warn, kSyncer,
                     fmt::format("Delivery postponed, backend unreachable [{}.{}]: {}",
                                 row.table_name, row.operation, outcome.message));
}

}  // namespace corvane

#include "auth_routes.hpp"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "base64url.hpp"
#include "json_text.hpp"
#include "jwt.hpp"
#include "refresh_token_seal.hpp"
#include "request_auth.hpp"

namespace gateway {
namespace {

using nlohmann::json;

constexpr const char* kJson = "application/json";

constexpr const char* kUserJson = R"(
json_build_object(
  'id', u.id, 'aud', u.aud, 'role', u.role, 'email', u.email,
  'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at,
  'last_sign_in_at', u.last_sign_in_at, 'app_metadata', u.raw_app_meta_data,
  'user_metadata', u.raw_user_meta_data, 'identities', '[]'::json,
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)::text)";

const std::string kPasswordGrantSql = std::string(R"(
with found as (
  select id from auth.users
  where email = lower($1) and encrypted_password is not null
    and encrypted_password = extensions.crypt($2, encrypted_password)
), touched as (
  update auth.users u set last_sign_in_at = now() from found where u.id = found.id returning u.*
), session as (
  insert into auth.sessions (user_id) select id from found returning id, user_id
), token as (
  insert into auth.refresh_tokens (token_hash, user_id, session_id)
  select encode(extensions.digest($3, 'sha256'), 'hex'), user_id, id from session
)
select s.id::text, )") + kUserJson + R"(
from session s join touched u on u.id = s.user_id)";

constexpr const char* kFindRefreshTokenSql = R"(
select id, session_id::text, revoked,
       updated_at > now() - make_interval(secs => $2::int) as within_reuse_interval,
       coalesce(successor_sealed, '')
from auth.refresh_tokens
where token_hash = encode(extensions.digest($1, 'sha256'), 'hex')
for update)";

constexpr const char* kSuccessorSql = R"(
select revoked, coalesce(successor_sealed, '') from auth.refresh_tokens
where token_hash = encode(extensions.digest($1, 'sha256'), 'hex'))";

const std::string kAnswerActiveTokenSql = std::string(R"(
with token as (
  select session_id, user_id from auth.refresh_tokens
  where token_hash = encode(extensions.digest($1, 'sha256'), 'hex') and not revoked
), touched as (
  update auth.sessions s set updated_at = now() from token where s.id = token.session_id
)
select token.session_id::text, )") + kUserJson +
                                          R"(
from token join auth.users u on u.id = token.user_id)";

constexpr const char* kRevokeSessionTokensSql = R"(
update auth.refresh_tokens set revoked = true, updated_at = now()
where session_id = $1::uuid and not revoked)";

const std::string kRotateRefreshTokenSql = std::string(R"(
with old as (
  update auth.refresh_tokens set revoked = true, updated_at = now(), successor_sealed = $3
  where id = $1::bigint returning user_id, session_id, token_hash
), fresh as (
  insert into auth.refresh_tokens (token_hash, user_id, session_id, parent_hash)
  select encode(extensions.digest($2, 'sha256'), 'hex'), user_id, session_id, token_hash from old
), touched as (
  update auth.sessions s set updated_at = now() from old where s.id = old.session_id
)
select old.session_id::text, )") + kUserJson +
                                           R"(
from old join auth.users u on u.id = old.user_id)";

void send_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(json_text(body), kJson);
}

void send_auth_error(httplib::Response& response, int status, const std::string& error_code,
                     const std::string& message) {
  send_json(response, status, {{"code", status}, {"error_code", error_code}, {"msg", message}});
}

void send_server_error(httplib::Response& response, const PgError& error) {
  send_auth_error(response, 500, "unexpected_failure", error.message);
}

std::string new_refresh_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The session answer of both grants, with an access token for the user in `user_json`.
json session_answer(const Settings& settings, const std::string& session_id,
                    const std::string& user_json, const std::string& refresh_token,
                    const std::string& method) {
  const json user = json::parse(user_json);
  const std::int64_t now = unix_now();
  const std::int64_t expires_at = now + settings.access_token_ttl_seconds;
  const json claims = {{"iss", settings.public_origin + "/auth/v1"},
                       {"sub", user["id"]},
                       {"aud", user["aud"]},
                       {"exp", expires_at},
                       {"iat", now},
                       {"email", user["email"]},
                       {"phone", ""},
                       {"app_metadata", user["app_metadata"]},
                       {"user_metadata", user["user_metadata"]},
                       {"role", user["role"]},
                       {"aal", "aal1"},
                       {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                       {"session_id", session_id},
                       {"is_anonymous", false}};
  return {{"access_token", jwt_sign(claims, settings.jwt_secret)},
          {"token_type", "bearer"},
          {"expires_in", settings.access_token_ttl_seconds},
          {"expires_at", expires_at},
          {"refresh_token", refresh_token},
          {"user", user}};
}

std::optional<std::string> string_member(const json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return std::nullopt;
  auto value = body[name].get<std::string>();
  // No stored e-mail, password or token holds a zero byte, and libpq would cut the text there.
  if (value.empty() || value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

void password_grant(const Settings& settings, PgPool& pool, const json& body,
                    httplib::Response& response) {
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  if (!email || !password) {
    send_auth_error(response, 400, "validation_failed",
                    !email ? "missing email or phone" : "missing password");
    return;
  }
  auto lease = pool.acquire();
  if (!lease) return send_server_error(response, lease.error());
  const std::string refresh_token = new_refresh_token();
  auto result = pg_exec(lease->get(), kPasswordGrantSql, {*email, *password, refresh_token});
  if (!result) return send_server_error(response, result.error());
  if (result->rows() == 0) {
    send_auth_error(response, 400, "invalid_credentials", "Invalid login credentials");
    return;
  }
  send_json(
      response, 200,
      session_answer(settings, result->text(0, 0), result->text(0, 1), refresh_token, "password"));
}

// The live token that replaced a rotated one, following the chain of successors when it was
// rotated again in the meantime; empty when the chain ends in a revoked or deleted token.
std::expected<std::string, PgError> active_successor(PGconn* c, std::string token,
                                                     std::string sealed) {
  constexpr int kMaxSteps = 8;
  for (int step = 0; step < kMaxSteps && !sealed.empty(); ++step) {
    const auto next = open_successor(token, sealed);
    if (!next) return std::string();
    auto found = pg_exec(c, kSuccessorSql, {*next});
    if (!found) return std::unexpected(found.error());
    if (found->rows() == 0) return std::string();
    if (found->text(0, 0) == "f") return *next;
    token = *next;
    sealed = found->text(0, 1);
  }
  return std::string();
}

void refresh_grant(const Settings& settings, PgPool& pool, const json& body,
                   httplib::Response& response) {
  const auto presented = string_member(body, "refresh_token");
  if (!presented) {
    send_auth_error(response, 400, "validation_failed", "refresh_token required");
    return;
  }
  auto lease = pool.acquire();
  if (!lease) return send_server_error(response, lease.error());
  enum class Refusal { None, NotFound, AlreadyUsed };
  Refusal refusal = Refusal::None;
  std::string answered_token = new_refresh_token();
  std::string session_id, user_json;
  auto outcome = pg_transaction(lease->get(), [&](PGconn* c) -> std::expected<void, PgError> {
    auto found =
        pg_exec(c, kFindRefreshTokenSql,
                {*presented, std::to_string(settings.refresh_token_reuse_interval_seconds)});
    if (!found) return std::unexpected(found.error());
    if (found->rows() == 0) {
      refusal = Refusal::NotFound;
      return {};
    }
    if (found->text(0, 2) == "t") {
      // A rotated token. Shortly after its rotation (a client that refreshed twice at once, or
      // lost the answer) it is answered with the token that replaced it, as the hosted service
      // does; later, or when that token is gone too, the session counts as compromised.
      if (found->text(0, 3) == "t") {
        auto active = active_successor(c, *presented, found->text(0, 4));
        if (!active) return std::unexpected(active.error());
        if (!active->empty()) {
          auto answered = pg_exec(c, kAnswerActiveTokenSql, {*active});
          if (!answered) return std::unexpected(answered.error());
          if (answered->rows() == 1) {
            answered_token = *active;
            session_id = answered->text(0, 0);
            user_json = answered->text(0, 1);
            return {};
          }
        }
      }
      refusal = Refusal::AlreadyUsed;
      auto revoked = pg_exec(c, kRevokeSessionTokensSql, {found->text(0, 1)});
      if (!revoked) return std::unexpected(revoked.error());
      return {};
    }
    auto rotated =
        pg_exec(c, kRotateRefreshTokenSql,
                {found->text(0, 0), answered_token, seal_successor(*presented, answered_token)});
    if (!rotated) return std::unexpected(rotated.error());
    session_id = rotated->text(0, 0);
    user_json = rotated->text(0, 1);
    return {};
  });
  if (!outcome) return send_server_error(response, outcome.error());
  if (refusal == Refusal::NotFound) {
    send_auth_error(response, 400, "refresh_token_not_found",
                    "Invalid Refresh Token: Refresh Token Not Found");
  } else if (refusal == Refusal::AlreadyUsed) {
    send_auth_error(response, 400, "refresh_token_already_used",
                    "Invalid Refresh Token: Already Used");
  } else {
    send_json(response, 200,
              session_answer(settings, session_id, user_json, answered_token, "token_refresh"));
  }
}

// The claims of the request's bearer token, or the auth service's refusal already answered.
std::optional<json> bearer_claims(const Settings& settings, const httplib::Request& request,
                                  httplib::Response& response) {
  const std::string token = bearer_token(request);
  if (token.empty()) {
    send_auth_error(response, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  auto claims = jwt_verify(token, settings.jwt_secret, unix_now());
  if (!claims) {
    const std::string reason = claims.error().kind == JwtFailure::Expired
                                   ? "token has invalid claims: token is expired"
                                   : "unable to parse or verify signature";
    send_auth_error(response, 403, "bad_jwt", "invalid JWT: " + reason);
    return std::nullopt;
  }
  return std::move(*claims);
}

void current_user(const Settings& settings, PgPool& pool, const httplib::Request& request,
                  httplib::Response& response) {
  auto claims = bearer_claims(settings, request, response);
  if (!claims) return;
  const auto user_id = string_member(*claims, "sub");
  if (!user_id) {
    send_auth_error(response, 403, "bad_jwt", "invalid claim: missing sub claim");
    return;
  }
  auto lease = pool.acquire();
  if (!lease) return send_server_error(response, lease.error());
  auto found = pg_exec(lease->get(),
                       std::string("select ") + kUserJson +
                           " from auth.users u where u.id = case when $1 ~ "
                           "'^[0-9a-fA-F-]{36}$' then $1::uuid end",
                       {*user_id});
  if (!found) return send_server_error(response, found.error());
  if (found->rows() == 0) {
    send_auth_error(response, 403, "user_not_found", "User from sub claim in JWT does not exist");
    return;
  }
  response.status = 200;
  response.set_content(found->text(0, 0), kJson);
}

void logout(const Settings& settings, PgPool& pool, const httplib::Request& request,
            httplib::Response& response) {
  auto claims = bearer_claims(settings, request, response);
  if (!claims) return;
  const auto session_id = string_member(*claims, "session_id");
  const auto user_id = string_member(*claims, "sub");
  if (!session_id || !user_id) {
    send_auth_error(response, 403, "bad_jwt", "invalid claim: missing sub or session_id claim");
    return;
  }
  // Deleting a session drops its refresh tokens with it, as the hosted service does.
  const std::string scope =
      request.has_param("scope") ? request.get_param_value("scope") : std::string("local");
  std::string sql;
  if (scope == "local") {
    sql = "delete from auth.sessions where id = $1::uuid and user_id = $2::uuid";
  } else if (scope == "global") {
    sql = "delete from auth.sessions where user_id = $2::uuid and $1::uuid is not null";
  } else if (scope == "others") {
    sql = "delete from auth.sessions where user_id = $2::uuid and id <> $1::uuid";
  } else {
    send_auth_error(response, 400, "validation_failed",
                    "Unsupported logout scope \"" + scope + "\"");
    return;
  }
  auto lease = pool.acquire();
  if (!lease) return send_server_error(response, lease.error());
  auto deleted = pg_exec(lease->get(), sql, {*session_id, *user_id});
  if (!deleted) return send_server_error(response, deleted.error());
  response.status = 204;
}

}  // namespace

void register_auth_routes(httplib::Server& server, const Settings& settings, PgPool& auth_pool) {
  server.Post("/auth/v1/token", [&](const httplib::Request& request, httplib::Response& response) {
    if (auto key = check_api_key(request, settings); !key) {
      return send_json(response, key.error().status, key.error().body);
    }
    const json body = parse_json_text(request.body).value_or(json());
    if (!body.is_object()) {
      return send_auth_error(response, 400, "bad_json", "Could not parse request body as JSON");
    }
    const std::string grant = request.get_param_value("grant_type");
    if (grant == "password") return password_grant(settings, auth_pool, body, response);
    if (grant == "refresh_token") return refresh_grant(settings, auth_pool, body, response);
    send_auth_error(response, 400, "validation_failed",
                    "unsupported_grant_type: grant_type must be password or refresh_token");
  });
  server.Post("/auth/v1/logout", [&](const httplib::Request& request, httplib::Response& response) {
    if (auto key = check_api_key(request, settings); !key) {
      return send_json(response, key.error().status, key.error().body);
    }
    logout(settings, auth_pool, request, response);
  });
  server.Get("/auth/v1/user", [&](const httplib::Request& request, httplib::Response& response) {
    if (auto key = check_api_key(request, settings); !key) {
      return send_json(response, key.error().status, key.error().body);
    }
    current_user(settings, auth_pool, request, response);
  });
  server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& response) {
    send_json(response, 200,
              {{"name", "GoTrue"},
               {"version", "corvane-devstack"},
               {"description", "local stand-in of the auth service"}});
  });
}

}  // namespace gateway

#include "pg_error_map.hpp"

namespace gateway {
namespace {

int status_for(const std::string& code, const std::string& role) {
  if (code.empty()) return 503;  // no connection to the database
  if (code == "42501") return role == "anon" ? 401 : 403;
  if (code == "23505" || code == "23503") return 409;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
  if (code == "42P17") return 500;
  const std::string cls = code.substr(0, 2);
  if (cls == "08" || cls == "53") return 503;
  if (cls == "0L" || cls == "0P" || cls == "28") return 403;
  if (cls == "22" || cls == "23" || cls == "42") return 400;
  return 500;
}

}  // namespace

HttpError postgrest_error_for(const PgError& error, const std::string& role) {
  nlohmann::json body = {
      {"code",
       error.sqlstate.empty() ? nlohmann::json("PGRST000") : nlohmann::json(error.sqlstate)},
      {"message", error.message},
      {"details", error.detail ? nlohmann::json(*error.detail) : nlohmann::json(nullptr)},
      {"hint", error.hint ? nlohmann::json(*error.hint) : nlohmann::json(nullptr)}};
  return HttpError{status_for(error.sqlstate, role), std::move(body)};
}

HttpError postgrest_error(int status, const std::string& code, const std::string& message,
                          const nlohmann::json& details, const nlohmann::json& hint) {
  return HttpError{status,
                   {{"code", code}, {"message", message}, {"details", details}, {"hint", hint}}};
}

}  // namespace gateway

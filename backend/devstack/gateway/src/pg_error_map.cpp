#include "pg_error_map.hpp"

#include <cctype>
#include <set>

namespace gateway {
namespace {

// PostgREST's table, for the codes a request can meet.
int status_for(const std::string& code, const std::string& role) {
  if (code.empty()) return 503;  // no connection to the database
  if (code == "42501") return role == "anon" ? 401 : 403;
  if (code == "23505" || code == "23503") return 409;
  if (code == "42883" || code == "42P01") return 404;
  if (code == "25006") return 405;
  if (code == "P0001") return 400;
  if (code == "42P17" || code == "53400") return 500;
  if (code == "57P01") return 503;  // the server shut the connection down (restart)
  // "PTnnn", raised by a function, answers status nnn.
  if (code.size() == 5 && code.starts_with("PT")) {
    int status = 0;
    for (char c : code.substr(2))
      status = std::isdigit(static_cast<unsigned char>(c)) ? status * 10 + (c - '0') : -1000;
    return status >= 100 && status <= 599 ? status : 500;
  }
  const std::string cls = code.substr(0, 2);
  if (cls == "08" || cls == "53") return 503;
  if (cls == "0L" || cls == "0P" || cls == "28") return 403;
  static const std::set<std::string> server_side = {"09", "25", "2D", "38", "39", "3B", "40", "54",
                                                    "55", "57", "58", "F0", "HV", "P0", "XX"};
  if (server_side.contains(cls)) return 500;
  return 400;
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

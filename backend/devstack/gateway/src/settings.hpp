#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace gateway {

// Read from the environment (names as in backend/devstack/settings.sh).
struct Settings {
  std::string listen_host = "127.0.0.1";
  int port = 54321;
  std::string jwt_secret;
  std::int64_t access_token_ttl_seconds = 3600;
  std::string db_host;  // the socket directory of the stand-in's PostgreSQL
  int db_port = 54322;
  std::string db_name = "postgres";
  int db_pool_size = 8;
  // Requests waiting for a database connection from which multi-row inserts are shed (429); 0
  // sheds nothing.
  int bulk_shed_queue = 8;
  std::string public_origin;  // issuer base of the tokens, e.g. http://127.0.0.1:54321
  // How long a client may stay silent while it sends a request (or between two requests of a
  // kept-alive connection) before the connection is closed.
  int http_read_timeout_seconds = 5;
  // How long a rotated refresh token is still accepted (answered with the token that replaced
  // it), as the hosted auth service does; 0 refuses it at once.
  int refresh_token_reuse_interval_seconds = 10;
};

std::expected<Settings, std::string> settings_from_environment();

// libpq connection string for one of the gateway's database roles.
std::string conninfo_for(const Settings& settings, const std::string& role);

}  // namespace gateway

#include "settings.hpp"

#include <charconv>
#include <cstdlib>

namespace gateway {
namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

template <typename Int>
std::expected<Int, std::string> env_int(const char* name, Int fallback, Int min, Int max) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  Int parsed{};
  const std::string_view text(value);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
    return std::unexpected(std::string(name) + " must be an integer from " + std::to_string(min) +
                           " to " + std::to_string(max) + ", got '" + value + "'");
  }
  return parsed;
}

std::string quote_conninfo_value(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::expected<Settings, std::string> settings_from_environment() {
  Settings s;
  s.jwt_secret = env_or("DEVSTACK_JWT_SECRET", "");
  if (s.jwt_secret.size() < 32) {
    return std::unexpected("DEVSTACK_JWT_SECRET must be set and at least 32 characters long");
  }
  auto port = env_int<int>("DEVSTACK_PORT", 54321, 1, 65535);
  if (!port) return std::unexpected(port.error());
  s.port = *port;
  auto ttl = env_int<std::int64_t>("DEVSTACK_ACCESS_TOKEN_TTL", 3600, 1, 7 * 24 * 3600);
  if (!ttl) return std::unexpected(ttl.error());
  s.access_token_ttl_seconds = *ttl;
  auto db_port = env_int<int>("DEVSTACK_DB_PORT", 54322, 1, 65535);
  if (!db_port) return std::unexpected(db_port.error());
  s.db_port = *db_port;
  auto pool = env_int<int>("DEVSTACK_DB_POOL_SIZE", 8, 1, 64);
  if (!pool) return std::unexpected(pool.error());
  s.db_pool_size = *pool;
  auto shed = env_int<int>("DEVSTACK_BULK_SHED_QUEUE", 8, 0, 100000);
  if (!shed) return std::unexpected(shed.error());
  s.bulk_shed_queue = *shed;
  auto read_timeout = env_int<int>("DEVSTACK_HTTP_READ_TIMEOUT", 5, 1, 300);
  if (!read_timeout) return std::unexpected(read_timeout.error());
  s.http_read_timeout_seconds = *read_timeout;
  auto reuse = env_int<int>("DEVSTACK_REFRESH_TOKEN_REUSE_INTERVAL", 10, 0, 3600);
  if (!reuse) return std::unexpected(reuse.error());
  s.refresh_token_reuse_interval_seconds = *reuse;
  s.db_host = env_or("DEVSTACK_DB_SOCKET_DIR", "127.0.0.1");
  s.db_name = env_or("DEVSTACK_DB_NAME", "postgres");
  s.public_origin = "http://" + s.listen_host + ":" + std::to_string(s.port);
  return s;
}

std::string conninfo_for(const Settings& settings, const std::string& role) {
  return "host=" + quote_conninfo_value(settings.db_host) +
         " port=" + std::to_string(settings.db_port) +
         " dbname=" + quote_conninfo_value(settings.db_name) +
         " user=" + quote_conninfo_value(role) +
         " application_name=corvane-gateway options='-c TimeZone=UTC'";
}

}  // namespace gateway

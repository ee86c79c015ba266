// corvane-gateway: the stand-in's HTTP front for the auth service and the REST interface.
//   corvane-gateway                 serve on 127.0.0.1 (settings from the environment)
//   corvane-gateway --mint-anon-key print the project's anonymous key for the current secret

#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "auth_routes.hpp"
#include "catalog.hpp"
#include "connection_threads.hpp"
#include "jwt.hpp"
#include "pg_pool.hpp"
#include "rest_routes.hpp"
#include "settings.hpp"

namespace {

// Connections served at once; more wait for a free thread.
constexpr std::size_t kMaxConnectionThreads = 256;

// Fixed claims so that the key minted from a given secret never changes; it has the shape of a
// hosted project's anonymous key.
std::string anon_key(const gateway::Settings& settings) {
  const nlohmann::json claims = {{"iss", "supabase"},
                                 {"ref", "corvanedevstacklocal"},
                                 {"role", "anon"},
                                 {"iat", 1765756800},
                                 {"exp", 2081289600}};
  return gateway::jwt_sign(claims, settings.jwt_secret);
}

// Every answer carries its date, as the hosted platform's front does: the agent reads its
// workstation's clock offset from it.
std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = gateway::settings_from_environment();
  if (!settings) {
    std::cerr << "corvane-gateway: " << settings.error() << "\n";
    return 2;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--mint-anon-key") {
    std::cout << anon_key(*settings) << "\n";
    return 0;
  }
  if (argc > 1) {
    std::cerr << "usage: corvane-gateway [--mint-anon-key]\n";
    return 2;
  }

  gateway::PgPool rest_pool(gateway::conninfo_for(*settings, "authenticator"),
                            settings->db_pool_size);
  gateway::PgPool auth_pool(gateway::conninfo_for(*settings, "supabase_auth_admin"), 4);
  gateway::Catalog catalog(rest_pool);

  httplib::Server server;
  // Headers and body leave in separate writes; without this, Nagle and delayed ACKs add 40 ms to
  // every answer on a kept connection.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  server.new_task_queue = [] { return new gateway::ConnectionThreads(kMaxConnectionThreads); };
  server.set_read_timeout(settings->http_read_timeout_seconds, 0);
  server.set_write_timeout(settings->http_read_timeout_seconds, 0);
  server.set_keep_alive_timeout(settings->http_read_timeout_seconds);
  // Consent signatures travel as PNG data URLs; nothing the agent sends comes near this.
  server.set_payload_max_length(16 * 1024 * 1024);
  gateway::register_auth_routes(server, *settings, auth_pool);
  gateway::BulkShedding shedding(settings->bulk_shed_queue);
  gateway::register_rest_routes(server, *settings, rest_pool, shedding, catalog);
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(
            R"({"code":"PGRST000","message":"internal gateway error","details":null,"hint":null})",
            "application/json");
      });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("Date", http_date_now());
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(),
                 response.status);
  });

  // The library listens with a backlog of 5, so that a burst of new connections (a client
  // opening many at once on a busy machine) loses its SYNs and waits a second for each retry.
  // Its default options also allow another process to bind the same port; a second gateway on
  // a taken port should fail instead.
  int listening_socket = -1;
  server.set_socket_options([&listening_socket](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening_socket = socket;
  });
  if (!server.bind_to_port(settings->listen_host, settings->port) ||
      listen(listening_socket, SOMAXCONN) != 0) {
    std::cerr << "corvane-gateway: cannot listen on " << settings->listen_host << ":"
              << settings->port << "\n";
    return 1;
  }
  std::cerr << "corvane-gateway: listening on " << settings->public_origin << "\n";
  server.listen_after_bind();
  return 0;
}

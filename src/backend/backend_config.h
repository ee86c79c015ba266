#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "util/stop_signal.h"

namespace corvane {

// Where the backend is, how requests identify the project, and what carries them. The agent uses
// the compiled-in settings; tests hand in their own origin, key, transport and shorter limits.
struct BackendConfig {
  // Scheme and host (and port), no path and no trailing "/".
  std::string origin;
  // The project's anonymous key, sent as `apikey` on every request, never as a bearer token.
  std::string project_key;
  // Total time limit of the token-refresh exchanges (refresh, refresh_session, silent_reauth).
  std::chrono::milliseconds refresh_timeout{20'000};
  // Every request: the connection must be up within connect_timeout, and a request during which
  // nothing arrives for stall_timeout ends as a transport failure, so that a dead connection
  // never holds a command or the syncer for good.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds stall_timeout{60'000};
  std::shared_ptr<const platform::HttpTransport> transport = default_http_transport();
  // Ends every request in progress on this config, and fails every later one at once, unless the
  // request names a stop of its own: the agent's way out, so that no request outlasts the few
  // seconds a desktop gives a process at its end. It outlives every client. None: no such stop.
  const StopSignal* cancel = nullptr;

  // The platform's own transport.
  static std::shared_ptr<const platform::HttpTransport> default_http_transport();
};

// The settings this build was configured with (CORVANE_BACKEND_ORIGIN, CORVANE_PROJECT_KEY).
BackendConfig compiled_backend_config();

// How requests to the backend leave the workstation (direct when no transport is set).
platform::NetworkRoute network_route(const BackendConfig& config);

// origin + path; `path_and_query` begins with "/".
std::string backend_url(const BackendConfig& config, std::string_view path_and_query);

}  // namespace corvane

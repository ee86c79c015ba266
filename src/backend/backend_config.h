#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace corvane {

// Where the backend is and how requests identify the project. The compiled-in settings are used
// by the agent; tests hand in their own origin, key and a shorter refresh time limit.
struct BackendConfig {
  // Scheme and host (and port), no path and no trailing "/".
  std::string origin;
  // The project's anonymous key, sent as `apikey` on every request, never as a bearer token.
  std::string project_key;
  // Total time limit of the token-refresh exchanges (refresh, refresh_session, silent_reauth).
  std::chrono::milliseconds refresh_timeout{20'000};
};

// The settings this build was configured with (CORVANE_BACKEND_ORIGIN, CORVANE_PROJECT_KEY).
const BackendConfig& compiled_backend_config();

// origin + path; `path_and_query` begins with "/".
std::string backend_url(const BackendConfig& config, std::string_view path_and_query);

}  // namespace corvane

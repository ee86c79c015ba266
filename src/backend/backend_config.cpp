#include "backend/backend_config.h"

#include "platform/platform.h"

#ifndef CORVANE_BACKEND_ORIGIN
#error "CORVANE_BACKEND_ORIGIN must be defined by the build"
#endif
#ifndef CORVANE_PROJECT_KEY
#error "CORVANE_PROJECT_KEY must be defined by the build"
#endif

namespace corvane {

std::shared_ptr<const platform::HttpTransport> BackendConfig::default_http_transport() {
  return platform::system_platform().http;
}

BackendConfig compiled_backend_config() {
  return BackendConfig{CORVANE_BACKEND_ORIGIN, CORVANE_PROJECT_KEY};
}

platform::NetworkRoute network_route(const BackendConfig& config) {
  return config.transport ? config.transport->route(config.origin) : platform::NetworkRoute{};
}

std::string backend_url(const BackendConfig& config, std::string_view path_and_query) {
  std::string url = config.origin;
  url.append(path_and_query);
  return url;
}

}  // namespace corvane

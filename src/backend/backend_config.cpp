#include "backend/backend_config.h"

#ifndef CORVANE_BACKEND_ORIGIN
#error "CORVANE_BACKEND_ORIGIN must be defined by the build"
#endif
#ifndef CORVANE_PROJECT_KEY
#error "CORVANE_PROJECT_KEY must be defined by the build"
#endif

namespace corvane {

const BackendConfig& compiled_backend_config() {
  static const BackendConfig config{CORVANE_BACKEND_ORIGIN, CORVANE_PROJECT_KEY};
  return config;
}

std::string backend_url(const BackendConfig& config, std::string_view path_and_query) {
  std::string url = config.origin;
  url.append(path_and_query);
  return url;
}

}  // namespace corvane

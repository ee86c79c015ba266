#include "shell/agent_settings.h"

#include "backend/backend_choice.h"
#include "shell/test_overrides.h"

#ifndef CORVANE_APP_ID
#error "CORVANE_APP_ID must be defined by the build"
#endif

namespace corvane {

AppSettings agent_settings(const platform::Platform& platform) {
  BackendConfig backend = compiled_backend_config();
  auto choice = choose_backend(platform.machine_settings, backend.origin, backend.project_key,
                               test_backend_origin());
  backend.origin = std::move(choice.origin);
  backend.project_key = std::move(choice.project_key);
  apply_test_overrides(backend);
  // A policy that cannot be read is logged by the backend choice; calls keep their defaults.
  const auto policy = platform.machine_settings.policy();
  return {CORVANE_APP_ID,
          std::move(backend),
          {},
          choice.source,
          std::move(choice.refusals),
          policy ? platform::call_policy(*policy) : platform::CallPolicy{}};
}

}  // namespace corvane

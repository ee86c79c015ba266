#pragma once

#include "app/app_state.h"
#include "platform/platform.h"

namespace corvane {

// What a shell's agent runs with: the backend that machine policy, the installer's record or the
// build names (in that order), and in test builds the test overrides (see test_overrides.h).
AppSettings agent_settings(const platform::Platform& platform);

}  // namespace corvane

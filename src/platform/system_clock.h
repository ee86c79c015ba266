#pragma once

#include "util/clock.h"

namespace corvane::platform {

// The real clock of this machine.
const Clock& system_clock();

}  // namespace corvane::platform

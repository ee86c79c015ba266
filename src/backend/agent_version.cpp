#include "backend/agent_version.h"

namespace corvane {

std::string_view agent_version() {
  return CORVANE_AGENT_VERSION;
}

}  // namespace corvane

#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/sim/sim_capture_watch.h"
#include "platform/sim/sim_foreground_apps.h"
#include "platform/sim/sim_http_transport.h"
#include "platform/sim/sim_machine_settings.h"
#include "platform/sim/sim_presence.h"
#include "platform/sim/sim_raw_input.h"
#include "platform/sim/sim_secret_store.h"
#include "platform/sim/sim_session_integration.h"
#include "platform/sim/sim_workstation.h"

namespace corvane::platform {

// Every platform facility as a deterministic double; `bundle` hands them to the core.
struct SimPlatform {
  SimWorkstation workstation;
  SimSecretStore secrets;
  SimPresence presence;
  SimCaptureWatch capture;
  SimForegroundApps foreground;
  SimRawInput raw_input;
  SimStartAtLogon start_at_logon;
  SimSingleInstance single_instance;
  SimMachineSettings machine_settings;
  std::shared_ptr<SimHttpTransport> http = std::make_shared<SimHttpTransport>();

  Platform bundle() {
    return {workstation, secrets,        presence,        capture,          foreground,
            raw_input,   start_at_logon, single_instance, machine_settings, http};
  }
};

}  // namespace corvane::platform

#include "record/event_relay.h"

namespace corvane {

EventRelay& record_events() {
  static EventRelay relay;
  return relay;
}

}  // namespace corvane

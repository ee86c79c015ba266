#include "platform/linux/raw_input_linux.h"

namespace corvane::platform {

// Placeholder until the XInput2 listener exists: counts nothing.
void LinuxRawInput::run(std::stop_token /*stop*/, const RawInputCallbacks& /*callbacks*/) {}

}  // namespace corvane::platform

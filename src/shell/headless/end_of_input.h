#pragma once

namespace corvane {

// SIGTERM, SIGINT and SIGHUP end the headless agent's input, so that it leaves the way it does at
// the end of its input: through the exit handler, never killed in the middle of a record. Where
// the system has no such signals (Windows), only the end of input ends the agent.
void end_input_on_signals();

// Whether one of those signals arrived.
bool stop_requested();

}  // namespace corvane

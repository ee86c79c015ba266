#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "monitoring/monitoring_services.h"

namespace corvane {

class MonitoringContext;
class OutboxStore;

inline constexpr std::string_view kCallEvent = "call";
// What the log and the agent status say while this workstation cannot tell whether a microphone
// is in use.
inline constexpr std::string_view kCallDetectionUnavailable = "call detection unavailable";
// What the agent status says when the company's policy turned call presence off.
inline constexpr std::string_view kCallPresenceSwitchedOff = "switched off by policy";
// Presence without input is a call when it lasts longer than this part of the idle threshold: a
// minute at the agent's 300 s, and as much shorter as a test build's threshold is.
inline constexpr std::uint64_t kShortestCallPerThreshold = 5;

// A microphone in use means somebody is there: idle does not start, and counts again from the end
// of the capture. The stretch of such presence without keyboard or mouse input is recorded as
// "call" events, so that an hour without input reads as what it was; its time is active time
// already (the application in the foreground) and adds to no total. The state lives in the
// context's `call`.

// The idle time to compare with the threshold: none while a capture is under way, and no more
// than the time since the last one ended.
std::uint64_t presence_idle_ms(const MonitoringServices& services, std::uint64_t input_idle_ms);

// Where presence came back after an idle period that began at `idle_start`: at the first sign of
// it that is known (the last input, the start of a capture under way), not at the tick that saw
// it, and never before the idle period began.
ClockReading presence_resumed_at(const MonitoringServices& services, const ClockReading& now,
                                 std::uint64_t input_idle_ms, const ClockReading& idle_start);

// At each lock detector tick: reads the capture state, ends an idle period when a capture starts,
// and opens, cuts and reports the stretch of presence without input.
void track_calls(const MonitoringServices& services, const std::string& session_id);

// Reports the open stretch up to now (a session closes, monitoring stops, the agent exits).
void flush_call(MonitoringContext& context, OutboxStore* outbox);
void flush_call(MonitoringContext& context, OutboxStore* outbox, const ClockReading& end);

}  // namespace corvane

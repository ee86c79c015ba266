#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

// A number drawn uniformly from [0, 1). Handed in so that tests choose the draws.
using UniformSource = std::function<double()>;

// A source seeded from the system's cryptographic generator: workstations started together must
// not draw the same waits.
UniformSource seeded_uniform_source();

// How the previous pass ended, as far as the wait before the next one is concerned.
struct PassEnding {
  // The pass was the first since start-up, or the backend answered again after it had been out
  // of reach: the whole fleet may be coming back at once, so the next pass starts anywhere in a
  // whole period.
  bool spread = false;
  // The backend asked for this much rest (429 or 503 with Retry-After).
  std::optional<std::chrono::seconds> retry_after{};
};

inline constexpr std::chrono::seconds kMaxRetryAfter{600};

// The wait before the next pass: the period ± 10 %, or anywhere in [0, period] after a spread
// ending; never shorter than a Retry-After, which counts up to kMaxRetryAfter.
std::chrono::nanoseconds next_pass_wait(std::chrono::nanoseconds period, const PassEnding& ending,
                                        const UniformSource& uniform);

}  // namespace corvane

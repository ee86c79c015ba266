#include "syncer/pass_pacing.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "platform/random.h"

namespace corvane {

UniformSource seeded_uniform_source() {
  std::uint64_t seed = 0;
  platform::fill_random(&seed, sizeof seed);
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

std::chrono::nanoseconds next_pass_wait(std::chrono::nanoseconds period, const PassEnding& ending,
                                        const UniformSource& uniform) {
  const double draw = std::clamp(uniform(), 0.0, 1.0);
  const double factor = ending.spread ? draw : 0.9 + 0.2 * draw;
  auto wait = std::chrono::nanoseconds{
      static_cast<std::int64_t>(static_cast<double>(period.count()) * factor)};
  if (ending.retry_after) {
    const auto asked = std::clamp(*ending.retry_after, std::chrono::seconds{0}, kMaxRetryAfter);
    wait = std::max<std::chrono::nanoseconds>(wait, asked);
  }
  return wait;
}

}  // namespace corvane

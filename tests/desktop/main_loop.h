#pragma once

#include <glib.h>

namespace corvane::testing {

// Runs the default GLib main context until `done` holds or twenty seconds have passed; answers
// `done()`.
template <typename Done>
bool iterate_until(Done done) {
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, FALSE);
  return done();
}

}  // namespace corvane::testing

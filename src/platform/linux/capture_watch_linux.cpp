#include "platform/linux/capture_watch_linux.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>
#include <unistd.h>

#include <set>

#include "platform/system_time.h"

namespace corvane::platform {

// One reading of the server: the monitor sources first, then the source outputs, which the
// server answers in that order on one connection.
struct PulseCaptureWatch::Reading {
  PulseCaptureWatch* watch;
  std::set<std::uint32_t> monitor_sources;
  // The programs of the captures that may be somebody's.
  std::vector<PulseCaptureWatch::Program> programs;
  bool failed = false;
};

namespace {

std::string server_error(pa_context* context) {
  return std::string("sound server: ") + pa_strerror(pa_context_errno(context));
}

void on_source(pa_context* context, const pa_source_info* info, int eol, void* data) {
  auto* reading = static_cast<PulseCaptureWatch::Reading*>(data);
  if (eol < 0) {
    reading->failed = true;
    return;
  }
  (void)context;
  if (eol == 0 && info->monitor_of_sink != PA_INVALID_INDEX) {
    reading->monitor_sources.insert(info->index);
  }
}

bool is_own_process(const pa_proplist* properties) {
  const char* pid = pa_proplist_gets(properties, PA_PROP_APPLICATION_PROCESS_ID);
  return pid != nullptr && std::to_string(getpid()) == pid;
}

// A capture that a person's program holds open: a client's, streaming, from a real source. The
// server's own modules (loopback, echo-cancel, remap, combine) stream with no client; a client's
// stream also names an owner module, the protocol module it came through. PipeWire's pulse server
// gives the streams of the modules loaded through it a client, but marks them with the module.
bool is_program_capture(const pa_source_output_info& info,
                        const std::set<std::uint32_t>& monitors) {
  return info.client != PA_INVALID_INDEX &&
         !pa_proplist_contains(info.proplist, "pulse.module.id") && info.corked == 0 &&
         !monitors.contains(info.source) && !is_own_process(info.proplist);
}

std::string property(const pa_proplist* properties, const char* key) {
  const char* value = pa_proplist_gets(properties, key);
  return value != nullptr ? value : "";
}

}  // namespace

PulseCaptureWatch::PulseCaptureWatch(std::chrono::milliseconds resync_period)
    : resync_period_(resync_period) {}

PulseCaptureWatch::~PulseCaptureWatch() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_stop(loop_);
  // The loop's thread has ended: what it owned is ours to free.
  if (resync_ != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(resync_);
  drop_context();
  pa_threaded_mainloop_free(loop_);
}

std::expected<CaptureActivity, std::string> PulseCaptureWatch::capture_activity() {
  std::call_once(started_, [this] { start(); });
  std::unique_lock lock(mutex_);
  answered_.wait_for(lock, kFirstAnswerWait, [this] { return settled_; });
  if (!settled_) return std::unexpected(std::string("sound server: no answer"));
  if (unavailable_) return std::unexpected(*unavailable_);
  return tracker_.state();
}

void PulseCaptureWatch::start() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) {
    fail("sound server: no event loop");
    return;
  }
  pa_threaded_mainloop_set_name(loop_, "capture-watch");
  pa_threaded_mainloop_lock(loop_);
  connect();
  arm_resync();
  pa_threaded_mainloop_unlock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) fail("sound server: no event loop thread");
}

void PulseCaptureWatch::connect() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Corvane Duzorirod");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "capture watch",
                                          properties);
  pa_proplist_free(properties);
  if (context_ == nullptr) {
    fail("sound server: no client context");
    return;
  }
  pa_context_set_state_callback(context_, &PulseCaptureWatch::on_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(server_error(context_));
    drop_context();
  }
}

void PulseCaptureWatch::drop_context() {
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  // The context cancels its operations without calling them back: the reading they would have
  // ended goes here.
  reading_in_flight_.reset();
  reading_ = false;
  read_again_ = false;
}

void PulseCaptureWatch::on_state(pa_context* context, void* self) {
  auto* watch = static_cast<PulseCaptureWatch*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      pa_context_set_subscribe_callback(
          context,
          [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
            static_cast<PulseCaptureWatch*>(self)->request_reading();
          },
          watch);
      pa_operation* subscribed = pa_context_subscribe(
          context,
          static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                              PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
          nullptr, nullptr);
      if (subscribed != nullptr) pa_operation_unref(subscribed);
      watch->request_reading();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // The context is dropped, and the server looked for again, at the next resync: not from
      // inside its own callback.
      watch->fail(server_error(context));
      break;
    default:
      break;
  }
}

void PulseCaptureWatch::request_reading() {
  if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
  if (reading_) {
    // Bursts of notices (a stream appears, then is uncorked) make one more reading, not many.
    read_again_ = true;
    return;
  }
  reading_ = true;
  reading_in_flight_ = std::make_unique<Reading>(Reading{this, {}, {}, false});
  Reading* reading = reading_in_flight_.get();
  pa_operation* sources = pa_context_get_source_info_list(context_, &on_source, reading);
  pa_operation* outputs = pa_context_get_source_output_info_list(
      context_,
      [](pa_context* context, const pa_source_output_info* info, int eol, void* data) {
        auto* reading = static_cast<Reading*>(data);
        if (eol == 0) {
          if (is_program_capture(*info, reading->monitor_sources)) {
            reading->programs.push_back(
                {property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                 property(info->proplist, PA_PROP_APPLICATION_NAME)});
          }
          return;
        }
        PulseCaptureWatch* watch = reading->watch;
        const bool failed = reading->failed || eol < 0;
        const auto programs = std::move(reading->programs);
        watch->reading_in_flight_.reset();
        watch->reading_ = false;
        if (failed) {
          watch->fail(server_error(context));
        } else {
          watch->reading_done(programs);
        }
        if (watch->read_again_) {
          watch->read_again_ = false;
          watch->request_reading();
        }
      },
      reading);
  if (sources != nullptr) pa_operation_unref(sources);
  if (outputs == nullptr) {
    reading_in_flight_.reset();
    reading_ = false;
    fail(server_error(context_));
    return;
  }
  pa_operation_unref(outputs);
}

void PulseCaptureWatch::set_call_policy(CallPolicy policy) {
  // Given at start-up, before the watch starts; later, it applies from the next notice or resync.
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

void PulseCaptureWatch::reading_done(const std::vector<Program>& programs) {
  std::lock_guard lock(mutex_);
  std::vector<CapturingProgram> seen;
  for (const auto& [binary, name] : programs) {
    // Either name on a list leaves the capture out: filters are known by one or the other.
    const bool counts = counts_as_call(policy_, binary) && counts_as_call(policy_, name);
    seen.push_back({binary.empty() ? name : binary, counts});
  }
  tracker_.observe(std::move(seen), boot_time());
  unavailable_.reset();
  settled_ = true;
  answered_.notify_all();
}

void PulseCaptureWatch::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(reason);
  settled_ = true;
  answered_.notify_all();
}

void PulseCaptureWatch::arm_resync() {
  timeval when{};
  pa_timeval_add(
      pa_gettimeofday(&when),
      static_cast<pa_usec_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(resync_period_).count()));
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  if (resync_ == nullptr) {
    resync_ = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
          PulseCaptureWatch::on_resync(self);
        },
        this);
  } else {
    api->time_restart(resync_, &when);
  }
}

void PulseCaptureWatch::on_resync(void* self) {
  auto* watch = static_cast<PulseCaptureWatch*>(self);
  const bool ready =
      watch->context_ != nullptr && pa_context_get_state(watch->context_) == PA_CONTEXT_READY;
  if (ready) {
    watch->request_reading();
  } else if (watch->context_ == nullptr ||
             !PA_CONTEXT_IS_GOOD(pa_context_get_state(watch->context_))) {
    watch->drop_context();
    watch->connect();
  }
  watch->arm_resync();
}

}  // namespace corvane::platform

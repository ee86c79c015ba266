#include "platform/linux/raw_input_linux.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/linux/x_display_linux.h"

namespace corvane::platform {
namespace {

// Wakes the listener's poll() when a stop is requested.
class WakeFd {
 public:
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

bool select_raw_events(Display* display) {
  int major = 2;
  int minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success) return false;
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawKeyPress);
  XISetMask(bits.data(), XI_RawKeyRelease);
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  XISetMask(bits.data(), XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) return false;
  XFlush(display);
  return true;
}

// Wheel clicks arrive as a press and a release of buttons 4 to 7; one report each, as a wheel
// notch is one report elsewhere.
bool is_wheel(int button) {
  return button >= 4 && button <= 7;
}

// Raw events carry what the keyboard sent, and a held key sends one press: the repeats are made
// by the X server (XKB) and reach only the focused client. So a held key's repeats are counted at
// its release, from how long it was down and the server's repeat delay and interval, for keys
// that repeat.
class KeyRepeats {
 public:
  explicit KeyRepeats(Display* display) {
    XkbDescPtr desc = XkbAllocKeyboard();
    if (desc == nullptr) return;
    if (XkbGetControls(display, XkbRepeatKeysMask | XkbPerKeyRepeatMask | XkbControlsEnabledMask,
                       desc) == Success &&
        desc->ctrls != nullptr) {
      enabled_ = (desc->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
      delay_ms_ = desc->ctrls->repeat_delay;
      interval_ms_ = desc->ctrls->repeat_interval;
      std::copy(std::begin(desc->ctrls->per_key_repeat), std::end(desc->ctrls->per_key_repeat),
                per_key_.begin());
    }
    XkbFreeKeyboard(desc, 0, True);
  }

  void pressed(int keycode, Time at) {
    if (keycode >= 0 && keycode < 256 && !down_[keycode]) down_[keycode] = at;
  }
  // How many repeats the server made while the key was down.
  std::uint64_t released(int keycode, Time at) {
    if (keycode < 0 || keycode >= 256 || !down_[keycode]) return 0;
    const auto held = static_cast<std::uint32_t>(at - *down_[keycode]);  // wraps like the server
    down_[keycode].reset();
    if (!enabled_ || interval_ms_ == 0 || !repeats(keycode) || held < delay_ms_) return 0;
    return 1 + (held - delay_ms_) / interval_ms_;
  }

 private:
  bool repeats(int keycode) const { return (per_key_[keycode / 8] >> (keycode % 8)) & 1; }

  bool enabled_ = false;
  std::uint32_t delay_ms_ = 0;
  std::uint32_t interval_ms_ = 0;
  std::array<unsigned char, 32> per_key_{};
  std::array<std::optional<Time>, 256> down_{};
};

void dispatch(int type, const XIRawEvent& raw, KeyRepeats& repeats,
              const RawInputCallbacks& callbacks) {
  switch (type) {
    case XI_RawKeyPress:
      repeats.pressed(raw.detail, raw.time);
      if (callbacks.key_press) callbacks.key_press();
      break;
    case XI_RawKeyRelease:
      for (auto n = repeats.released(raw.detail, raw.time); n > 0 && callbacks.key_press; --n)
        callbacks.key_press();
      break;
    case XI_RawButtonRelease:
      if (is_wheel(raw.detail)) break;
      [[fallthrough]];
    case XI_RawButtonPress:
    case XI_RawMotion:
      if (callbacks.mouse_report) callbacks.mouse_report();
      break;
    default:
      break;
  }
}

}  // namespace

void LinuxRawInput::run(const StopSignal& stop, const RawInputCallbacks& callbacks) {
  if (is_wayland_session()) return;
  const auto x = XConnection::open();
  if (!x) return;
  Display* display = x->display();
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return;
  if (!select_raw_events(display)) return;

  KeyRepeats repeats(display);
  WakeFd wake;
  if (wake.fd() < 0) return;
  const StopSignal::Callback on_stop(stop, [&wake] { wake.wake(); });
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0},
                            pollfd{wake.fd(), POLLIN, 0}};
  while (!stop.requested() && !x->broken()) {
    while (XPending(display) > 0 && !x->broken()) {
      XEvent ev;
      XNextEvent(display, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != opcode) continue;
      if (!XGetEventData(display, cookie)) continue;
      dispatch(cookie->evtype, *static_cast<const XIRawEvent*>(cookie->data), repeats, callbacks);
      XFreeEventData(display, cookie);
    }
    if (stop.requested() || x->broken()) break;
    fds[0].revents = fds[1].revents = 0;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
}

}  // namespace corvane::platform

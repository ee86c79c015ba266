#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>

namespace corvane::platform {

// One connection to the X server named by DISPLAY. Xlib would end the whole process when the
// server goes away, or print and exit on a protocol error (a window closed between two calls);
// here both are only noted: the connection reports itself broken and the caller opens a new one.
class XConnection {
 public:
  // Nothing when there is no X display to connect to.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  bool broken() const { return broken_.load(); }

 private:
  explicit XConnection(Display* display) : display_(display) {}
  static void on_io_error_exit(Display* display, void* self);

  Display* display_;
  std::atomic<bool> broken_{false};
};

// Whether the user's desktop is a Wayland session (even with an XWayland display beside it, which
// sees only X programs' windows and input).
bool is_wayland_session();

}  // namespace corvane::platform

#include "platform/linux/x_display_linux.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace corvane::platform {
namespace {

int ignore_protocol_error(Display*, XErrorEvent*) {
  return 0;
}
int ignore_io_error(Display*) {
  return 0;
}

void install_error_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&ignore_protocol_error);
    XSetIOErrorHandler(&ignore_io_error);
  });
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  install_error_handlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  std::unique_ptr<XConnection> connection(new XConnection(display));
  XSetIOErrorExitHandler(display, &XConnection::on_io_error_exit, connection.get());
  return connection;
}

void XConnection::on_io_error_exit(Display*, void* self) {
  static_cast<XConnection*>(self)->broken_.store(true);
}

XConnection::~XConnection() {
  XCloseDisplay(display_);
}

bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

}  // namespace corvane::platform

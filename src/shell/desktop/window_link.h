#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace corvane::desktop {

// One end of the agent ⇄ window-process link: JSON messages, one per line, over a connected
// stream socket, read and written on the GLib main loop without ever blocking it (either side may
// be busy drawing or answering while the other writes a large answer). Main thread only.
class WindowLink {
 public:
  using MessageHandler = std::function<void(const nlohmann::json& message)>;
  using ClosedHandler = std::function<void()>;

  // Takes `fd` and makes it non-blocking. `on_closed` runs once, when the other end is gone or the
  // link failed; no message arrives after it.
  WindowLink(int fd, MessageHandler on_message, ClosedHandler on_closed);
  ~WindowLink();
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;

  // Queued when the socket is full; dropped once the link is closed.
  void send(const nlohmann::ordered_json& message);
  bool open() const { return fd_ >= 0; }

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
  void read_available();
  void write_queued();
  void close_link();

  int fd_ = -1;
  guint read_source_ = 0;
  guint write_source_ = 0;
  guint closed_source_ = 0;
  MessageHandler on_message_;
  ClosedHandler on_closed_;
  std::string input_;
  std::deque<std::string> output_;
  std::size_t output_offset_ = 0;
};

}  // namespace corvane::desktop

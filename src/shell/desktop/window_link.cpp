#include "shell/desktop/window_link.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/web_host/command_envelope.h"

namespace corvane::desktop {

WindowLink::WindowLink(int fd, MessageHandler on_message, ClosedHandler on_closed)
    : fd_(fd), on_message_(std::move(on_message)), on_closed_(std::move(on_closed)) {
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  read_source_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
}

WindowLink::~WindowLink() {
  for (const guint source : {read_source_, write_source_, closed_source_}) {
    if (source != 0) g_source_remove(source);
  }
  if (fd_ >= 0) close(fd_);
}

void WindowLink::send(const nlohmann::ordered_json& message) {
  if (fd_ < 0) return;
  output_.push_back(web_host::to_json_text(message) + "\n");
  write_queued();
}

gboolean WindowLink::on_readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<WindowLink*>(data);
  self->read_available();
  if (self->fd_ >= 0) return G_SOURCE_CONTINUE;
  self->read_source_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean WindowLink::on_writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<WindowLink*>(data);
  self->write_queued();
  if (self->fd_ >= 0 && !self->output_.empty()) return G_SOURCE_CONTINUE;
  self->write_source_ = 0;
  return G_SOURCE_REMOVE;
}

void WindowLink::read_available() {
  char buffer[16384];
  bool ended = false;
  for (;;) {
    const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      input_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    ended = !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    break;
  }
  // Whatever the other end wrote before it went is still handled.
  std::size_t start = 0;
  for (std::size_t end; fd_ >= 0 && (end = input_.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const auto message =
        nlohmann::json::parse(input_.begin() + static_cast<std::ptrdiff_t>(start),
                              input_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    // Both ends are this agent's own programs: a line that is not JSON is a fault, skipped.
    if (message.is_object() && on_message_) on_message_(message);
  }
  input_.erase(0, start);
  if (ended) close_link();
}

void WindowLink::write_queued() {
  while (fd_ >= 0 && !output_.empty()) {
    const std::string& line = output_.front();
    const ssize_t sent =
        ::send(fd_, line.data() + output_offset_, line.size() - output_offset_, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent < 0) {
      close_link();
      return;
    }
    output_offset_ += static_cast<std::size_t>(sent);
    if (output_offset_ == line.size()) {
      output_.pop_front();
      output_offset_ = 0;
    }
  }
  if (fd_ >= 0 && !output_.empty() && write_source_ == 0) {
    write_source_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
  }
}

void WindowLink::close_link() {
  if (fd_ < 0) return;
  // The sources may be the ones running now: removing them here is allowed, and they return
  // G_SOURCE_REMOVE once they see the link closed.
  for (guint* source : {&read_source_, &write_source_}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  close(fd_);
  fd_ = -1;
  output_.clear();
  // Told from the main loop, never from inside a send() or a message handler.
  closed_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowLink*>(data);
        self->closed_source_ = 0;
        auto closed = std::move(self->on_closed_);
        if (closed) closed();  // may destroy the link
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace corvane::desktop

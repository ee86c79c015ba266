#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace corvane::testing {

// A real forward proxy (Debian's tinyproxy) on a loopback port of its own, logging every request
// it forwards; with Basic authentication when a user is given. Stopped with the object.
class ForwardProxy {
 public:
  explicit ForwardProxy(std::string user = {}, std::string password = {});
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // Whether tinyproxy is installed (scripts/packages/core.txt); the tests skip without it.
  static bool available();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>", with "user:password@" when `with_credentials`.
  std::string url(bool with_credentials = false) const;
  // The request lines it has logged so far ("Request (file descriptor 6): POST http://...").
  std::string log() const;
  // Stops it and starts it again on the same port, now with (or without) authentication.
  void restart(std::string user, std::string password);

 private:
  void start();
  void stop();

  TempDir dir_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace corvane::testing

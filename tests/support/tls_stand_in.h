#pragma once

#include <string>

#include "support/temp_dir.h"

namespace corvane::testing {

// An HTTPS backend stand-in on a loopback port whose certificate (for 127.0.0.1) is signed by a
// certification authority of the test's own, "CN=Corvane Test CA,O=Corvane Tests" (openssl); it
// refuses every sign-in as a wrong password. Stopped with the object.
class TlsStandIn {
 public:
  TlsStandIn();
  ~TlsStandIn();
  TlsStandIn(const TlsStandIn&) = delete;
  TlsStandIn& operator=(const TlsStandIn&) = delete;

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  // The test CA's certificate, PEM.
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace corvane::testing

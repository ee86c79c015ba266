#include "support/tls_stand_in.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/host_command.h"

extern char** environ;

namespace corvane::testing {

TlsStandIn::TlsStandIn() {
  const std::string d = dir_.path().string();
  // The CA, then a server certificate for 127.0.0.1 that it signs.
  const std::string script =
      "cd '" + d +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
      "'/O=Corvane Tests/CN=Corvane Test CA' -keyout ca.key -out ca.pem 2>/dev/null"
      " && openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key"
      " -out server.csr 2>/dev/null"
      " && printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
      " -extfile ext.cnf -out server.pem 2>/dev/null && echo made";
  if (host_command_output(script).find("made") == std::string::npos) {
    throw std::runtime_error("openssl could not make the test certificates in " + d);
  }
  const std::string port_file = d + "/port";
  std::vector<std::string> args = {"python3", CORVANE_REPO_DIR "/tests/support/tls_stand_in.py",
                                   d + "/server.pem", d + "/server.key", port_file};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("python3 could not be started");
  }
  pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (port_ == 0) {
    std::ifstream in(port_file);
    if (in >> port_) break;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > until) {
      pid_ = 0;
      throw std::runtime_error("the HTTPS stand-in did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TlsStandIn::~TlsStandIn() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string TlsStandIn::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace corvane::testing

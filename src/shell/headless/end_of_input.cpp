#include "shell/headless/end_of_input.h"

#include <csignal>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace corvane {
namespace {

volatile std::sig_atomic_t g_stop = 0;

#ifndef _WIN32
extern "C" void on_stop_signal(int) {
  g_stop = 1;
  // A read in progress is interrupted (no SA_RESTART) and a later one finds no input: either way
  // the reading loop sees the end of its input. close() is safe in a signal handler.
  ::close(STDIN_FILENO);
}
#endif

}  // namespace

void end_input_on_signals() {
#ifndef _WIN32
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaction(signal, &action, nullptr);
#endif
}

bool stop_requested() {
  return g_stop != 0;
}

}  // namespace corvane

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files.h"
#include "platform/random.h"

namespace corvane::platform {

void fill_random(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_stderr("fatal: the system random generator is unavailable\n");
      std::abort();
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace corvane::platform

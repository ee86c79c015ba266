#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include <cstdlib>

#include "platform/files.h"
#include "platform/random.h"

namespace corvane::platform {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

// ProcessPrng (bcryptprimitives.dll, Windows 10 and later) is what the system's own components
// use; BCryptGenRandom with the preferred generator is the documented equivalent where the
// export is missing (older Wine).
ProcessPrngFn process_prng() {
  static const ProcessPrngFn fn = [] {
    const HMODULE module =
        LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{};
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

void fill_random(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  if (const auto prng = process_prng(); prng != nullptr && prng(p, len)) return;
  while (len > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(len, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      write_stderr("fatal: the system random generator is unavailable\n");
      std::abort();
    }
    p += chunk;
    len -= chunk;
  }
}

}  // namespace corvane::platform

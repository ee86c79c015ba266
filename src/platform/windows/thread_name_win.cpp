#include <windows.h>

#include "platform/thread_name.h"
#include "platform/windows/wide_text.h"

namespace corvane::platform {

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto fn = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (fn == nullptr) return;
  (void)fn(GetCurrentThread(), to_wide(name).c_str());
}

}  // namespace corvane::platform

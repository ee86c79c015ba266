#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace corvane::platform {

// UTF-8 to UTF-16; invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view text);
// Strictly: nothing when `text` holds an unpaired surrogate.
bool from_wide_strict(std::wstring_view text, std::string& out);

// The system's description of a Windows error code, without the trailing line break, or
// "Windows error code {n}" when it has none. `module` names a DLL whose own messages cover the
// code (WinHTTP's 12xxx codes), nullptr for the system's.
std::string windows_error_text(DWORD code, HMODULE module = nullptr);

// Closes a kernel handle when it goes out of scope.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h = nullptr) : h_(h) {}
  ~OwnedHandle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

}  // namespace corvane::platform

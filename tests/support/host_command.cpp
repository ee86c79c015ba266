#include "support/host_command.h"

#ifdef _WIN32
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/uuid.h"
#include "platform/windows/wide_text.h"
#include "support/temp_dir.h"
#include "support/windows_command_line.h"
#else
#include <cstdio>
#include <memory>
#endif

namespace corvane::testing {

#ifdef _WIN32
namespace {
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

std::string host_command_output(const std::string& command) {
  // The command goes to the shell in a file: on its way through a command line Wine would convert
  // it to the host's locale, which need not be UTF-8. Wine hands back no process handle for a Unix
  // program, so the output file appears (renamed into place) only once the command has ended.
  const std::string stem = "/tmp/corvane-host-command-" + platform::new_uuid_v4();
  const std::filesystem::path script = L"Z:" + platform::to_wide(stem + ".sh");
  const std::filesystem::path output = L"Z:" + platform::to_wide(stem + ".out");
  write_file(script,
             "(" + command + ") >" + stem + ".part\nmv " + stem + ".part " + stem + ".out\n");
  std::wstring line;
  append_windows_argument(line, L"/bin/sh");
  append_windows_argument(line, platform::to_wide(stem + ".sh"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string out;
  if (CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                     nullptr, nullptr, &startup, &process)) {
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(output) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    out = read_file(output);
  }
  std::error_code ignored;
  std::filesystem::remove(script, ignored);
  std::filesystem::remove(output, ignored);
  return out;
}
#else
std::string host_command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buf[512];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get()) != nullptr)
    out += buf;
  return out;
}
#endif

}  // namespace corvane::testing

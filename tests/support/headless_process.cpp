#include "support/headless_process.h"

#ifdef _WIN32
#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <thread>

#include "platform/windows/wide_text.h"
#include "support/environment.h"
#include "support/windows_command_line.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

extern char** environ;
#endif

#include <stdexcept>

namespace corvane::testing {

std::filesystem::path agent_data_folder(const std::filesystem::path& data_home) {
  return data_home / CORVANE_APP_ID;
}

#ifdef _WIN32
namespace {

using platform::OwnedHandle;
using platform::to_wide;

// The agent's path as the build names it; a build under Wine names it by its Unix path, which
// Wine's Z: drive reaches.
std::wstring headless_program() {
  std::wstring path = to_wide(CORVANE_HEADLESS_BIN);
  if (path.starts_with(L"/")) path = L"Z:" + path;
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

bool same_name(std::wstring_view entry, std::wstring_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// This process's environment without the data-home variable, then that variable and `extra`.
std::wstring environment_block(const std::filesystem::path& data_home,
                               const std::vector<std::string>& extra) {
  const std::wstring data_home_name = to_wide(kDataHomeVariable);
  std::wstring block;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* e = current; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    if (!same_name(e, data_home_name)) block.append(e).push_back(L'\0');
  }
  FreeEnvironmentStringsW(current);
  block.append(data_home_name + L"=" + data_home.wstring()).push_back(L'\0');
  for (const auto& entry : extra)
    block.append(to_wide(entry)).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Reads what `agent` writes to the pipe `from` until the pipe ends or the agent has exited and
// what it wrote is read. The agent's exit is the end, not the pipe's: any process that inherits
// the agent's handles (under Wine, a console host started for it) can hold the pipe open after it.
void read_all(HANDLE from, HANDLE agent, std::string& into) {
  char buf[4096];
  // Reads what the pipe holds now; false once the pipe has ended.
  const auto read_available = [&] {
    DWORD available = 0;
    while (PeekNamedPipe(from, nullptr, 0, nullptr, &available, nullptr)) {
      if (available == 0) return true;
      DWORD n = 0;
      if (!ReadFile(from, buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) || n == 0)
        return false;
      into.append(buf, n);
    }
    return false;
  };
  while (read_available()) {
    // Once the agent has exited, everything it wrote is in the pipe: one more look reads it.
    if (WaitForSingleObject(agent, 10) == WAIT_OBJECT_0) {
      read_available();
      return;
    }
  }
}

}  // namespace

ProcessResult run_headless(const std::filesystem::path& data_home, const std::string& input,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  // Three pipes whose child ends are inherited and whose own ends are not, so that each pipe
  // ends when the agent exits.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE child_in = nullptr, input_end = nullptr, output_end = nullptr, child_out = nullptr,
         errors_end = nullptr, child_err = nullptr;
  if (!CreatePipe(&child_in, &input_end, &inherit, 0) ||
      !CreatePipe(&output_end, &child_out, &inherit, 0) ||
      !CreatePipe(&errors_end, &child_err, &inherit, 0)) {
    throw std::runtime_error("pipe failed");
  }
  for (HANDLE own : {input_end, output_end, errors_end})
    SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = headless_program();
  std::wstring command_line;
  append_windows_argument(command_line, program);
  for (const auto& arg : args)
    append_windows_argument(command_line, to_wide(arg));
  std::wstring environment = environment_block(data_home, env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_err;
  PROCESS_INFORMATION process{};
  // Without a console: its standard handles are the pipes, and no console host is started for it
  // (one that inherits the pipes and outlives the agent).
  const bool started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                                      environment.data(), nullptr, &startup, &process) != 0;
  const DWORD spawn_error = GetLastError();
  for (HANDLE child_end : {child_in, child_out, child_err})
    CloseHandle(child_end);
  if (!started) {
    for (HANDLE own : {input_end, output_end, errors_end})
      CloseHandle(own);
    throw std::runtime_error("spawn failed: " + platform::windows_error_text(spawn_error));
  }
  OwnedHandle agent(process.hProcess), agent_thread(process.hThread);
  OwnedHandle output(output_end), errors(errors_end);

  // A hung agent is ended rather than holding the test program until its outer time limit.
  std::thread watchdog([&] {
    if (WaitForSingleObject(agent.get(), 120'000) == WAIT_TIMEOUT)
      TerminateProcess(agent.get(), 124);
  });
  std::thread writer([&] {
    // The agent may exit before reading all of its input: a failed write ends the input.
    std::size_t written = 0;
    while (written < input.size()) {
      DWORD n = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
      if (!WriteFile(input_end, input.data() + written, chunk, &n, nullptr) || n == 0) break;
      written += n;
    }
    CloseHandle(input_end);
  });
  ProcessResult result;
  std::thread error_reader([&] { read_all(errors.get(), agent.get(), result.err); });
  read_all(output.get(), agent.get(), result.out);
  error_reader.join();
  writer.join();
  watchdog.join();
  DWORD code = 0;
  GetExitCodeProcess(agent.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

#else
ProcessResult run_headless(const std::filesystem::path& data_home, const std::string& input,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  std::signal(SIGPIPE, SIG_IGN);  // the agent may exit before reading all of its input
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("XDG_DATA_HOME=" + data_home.string());
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings)
    envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> arg_strings = {CORVANE_HEADLESS_BIN};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : arg_strings)
    argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, CORVANE_HEADLESS_BIN, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error("spawn failed");

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, 30'000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
#endif

}  // namespace corvane::testing

// corvane-agent.exe itself under Wine: the window, the tray's entries, single instance, the exit
// paths, start at logon, and the dialog shown when the WebView2 runtime is missing (Wine has
// none). The test build's CORVANE_TEST_SKIP_WEB_VIEW=1 runs the agent without its web view.
#include <windows.h>
// windows.h first
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/wide_text.h"
#include "shell/windows/fatal_dialogs.h"
#include "shell/windows/main_window.h"
#include "shell/windows/tray_icon.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/windows_command_line.h"

namespace corvane::windows_shell {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The agent's path as the build names it: its Unix path, which Wine's Z: drive reaches.
std::filesystem::path agent_exe() {
  std::wstring path = platform::to_wide(CORVANE_WINDOWS_AGENT_EXE);
  if (path.starts_with(L"/")) path = L"Z:" + path;
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}
const std::filesystem::path kAgentExe = agent_exe();

// The limits are a last resort for a state that never comes: Wine on a loaded machine can take
// tens of seconds to start a process.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

struct WindowSearch {
  DWORD process;
  const wchar_t* class_name;
  HWND found;
};

// The top-level window of `class_name` that `process` owns.
HWND find_window(DWORD process, const wchar_t* class_name) {
  WindowSearch search{process, class_name, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<WindowSearch*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64];
        GetClassNameW(hwnd, name, 64);
        if (owner == s->process && std::wstring_view(name) == s->class_name) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring window_text(HWND hwnd) {
  wchar_t text[512];
  const int n = GetWindowTextW(hwnd, text, 512);
  return std::wstring(text, static_cast<size_t>(std::max(n, 0)));
}

// The text of a message box: its one static control with text (the other holds the icon).
std::wstring message_text(HWND dialog) {
  std::wstring text;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[32];
        GetClassNameW(child, name, 32);
        const std::wstring own = window_text(child);
        if (_wcsicmp(name, L"Static") == 0 && !own.empty()) {
          *reinterpret_cast<std::wstring*>(data) = own;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

// One run of the agent, with a data folder of its own; ended when the test is done.
class AgentRun {
 public:
  explicit AgentRun(const testing::TempDir& home, std::vector<std::wstring> args = {}) {
    std::wstring line;
    testing::append_windows_argument(line, kAgentExe.wstring());
    for (const auto& arg : args)
      testing::append_windows_argument(line, arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    if (!CreateProcessW(kAgentExe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process_)) {
      ADD_FAILURE() << "cannot start the agent: " << GetLastError();
    }
    log_file_ = home.path() / CORVANE_APP_ID / "agent.log";
  }
  ~AgentRun() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_.hProcess, 99);
      WaitForSingleObject(process_.hProcess, 10000);
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  AgentRun(const AgentRun&) = delete;
  AgentRun& operator=(const AgentRun&) = delete;

  DWORD pid() const { return process_.dwProcessId; }
  std::string log() const {
    std::error_code ec;
    return std::filesystem::exists(log_file_, ec) ? testing::read_file(log_file_) : std::string();
  }
  bool wait_for_log(const std::string& text) {
    return wait_until([&] { return log().find(text) != std::string::npos; });
  }
  HWND wait_for_window(const wchar_t* class_name) {
    HWND found = nullptr;
    wait_until([&] { return (found = find_window(pid(), class_name)) != nullptr; });
    return found;
  }
  // The exit code, or nothing while it still runs after `limit`.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = 120s) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION process_{};
  std::filesystem::path log_file_;
};

class AgentWindowTest : public ::testing::Test {
 protected:
  AgentWindowTest() {
    testing::set_env(testing::kDataHomeVariable, home_.path().string());
    testing::set_env("CORVANE_TEST_SKIP_WEB_VIEW", "1");
    // Nobody signs in; nothing is to reach a backend.
    testing::set_env("CORVANE_TEST_BACKEND_ORIGIN", "http://127.0.0.1:9");
  }
  ~AgentWindowTest() override {
    testing::unset_env("CORVANE_TEST_SKIP_WEB_VIEW");
    testing::unset_env("CORVANE_TEST_BACKEND_ORIGIN");
  }

  // Starts the agent and waits for the end of its start-up and for its window.
  HWND start(AgentRun& agent) {
    EXPECT_TRUE(agent.wait_for_log("Agent started successfully")) << agent.log();
    HWND window = agent.wait_for_window(kMainWindowClass);
    EXPECT_NE(window, nullptr);
    return window;
  }

  // "Quitter": the exit handler runs and the process ends with 0.
  static void quit(AgentRun& agent, HWND window) {
    PostMessageW(window, WM_COMMAND, kTrayQuit, 0);
    EXPECT_EQ(agent.wait_exit(), std::optional<DWORD>(0));
    EXPECT_THAT(agent.log(), HasSubstr("[INFO] [exit] Agent shutting down"));
  }

  testing::TempDir home_;
};

TEST_F(AgentWindowTest, TheMainWindowIsTitledSizedAndOnlyHiddenByClose) {
  AgentRun agent(home_);
  HWND window = start(agent);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(window_text(window), L"Corvane Duzorirod");
  const UINT dpi = GetDpiForWindow(window);
  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, MulDiv(kMainWidth, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(kMainHeight, static_cast<int>(dpi), 96));

  // Asked to become smaller than the minimum, it stops at the minimum.
  SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_TRUE(wait_until([&] {
    GetClientRect(window, &client);
    return client.right - client.left < MulDiv(kMainWidth, static_cast<int>(dpi), 96);
  })) << "the size did not change at all";
  EXPECT_EQ(client.right - client.left, MulDiv(kMainMinWidth, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(kMainMinHeight, static_cast<int>(dpi), 96));

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(window); }));
  EXPECT_TRUE(IsWindow(window)) << "closing only hides the window";
  EXPECT_FALSE(agent.wait_exit(500ms)) << "the agent goes on running";

  // The tray's "show" entry and a double click on the icon bring it back; the labels do nothing.
  PostMessageW(window, WM_COMMAND, kTrayShow, 0);
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(window); }));
  PostMessageW(window, kTrayMessage, 0, MAKELPARAM(WM_RBUTTONDBLCLK, 1));
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(window); }));
  PostMessageW(window, WM_COMMAND, kTrayTitle, 0);
  PostMessageW(window, WM_COMMAND, kTrayStatus, 0);
  EXPECT_FALSE(agent.wait_exit(500ms));
  EXPECT_FALSE(IsWindowVisible(window));

  quit(agent, window);
}

TEST_F(AgentWindowTest, TheTrayIconAndItsMenuAreThere) {
  const auto tray_file = home_.path() / "tray.txt";
  testing::set_env("CORVANE_TEST_TRAY_FILE", tray_file.string());
  AgentRun agent(home_);
  HWND window = start(agent);
  testing::unset_env("CORVANE_TEST_TRAY_FILE");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(tray_file); }));
  // What the agent read back from the notification area and from its menu as Windows holds it.
  EXPECT_EQ(testing::read_file(tray_file),
            "icon main-tray shown=1 tooltip=Corvane Duzorirod\n"
            "1 Corvane Duzorirod disabled\n"
            "2 Surveillance active disabled\n"
            "- separator\n"
            "3 Afficher l'application enabled\n"
            "- separator\n"
            "4 Quitter enabled\n");
  quit(agent, window);
}

// The machine Run entry starts the agent at logon with "--autostart"; the user then starts it by
// hand from the Start menu: one agent runs. The per-user Run entry an older build wrote, which
// would have started a second, is gone after the first start.
TEST_F(AgentWindowTest, ASecondLaunchShowsTheFirstAndEnds) {
  const wchar_t kUserRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::wstring name = platform::to_wide(CORVANE_APP_ID);
  const std::wstring old_entry = L"\"" + kAgentExe.wstring() + L"\" --autostart";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserRunKey, name.c_str(), REG_SZ, old_entry.c_str(),
                            static_cast<DWORD>((old_entry.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  AgentRun first(home_, {L"--autostart"});
  HWND window = start(first);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window)) << "--autostart keeps the window hidden";
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kUserRunKey, name.c_str(), RRF_RT_ANY, nullptr, nullptr,
                         nullptr),
            ERROR_FILE_NOT_FOUND)
      << "the older build's per-user Run entry is still there";

  AgentRun second(home_);
  EXPECT_EQ(second.wait_exit(), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
  const std::string log = first.log();
  EXPECT_EQ(log.find("agent starting"), log.rfind("agent starting"))
      << "the second launch logged nothing";
  quit(first, window);
}

TEST_F(AgentWindowTest, TheEndOfTheWindowsSessionRunsTheExitHandler) {
  AgentRun agent(home_);
  HWND window = start(agent);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  // Windows may end the process as soon as WM_ENDSESSION is answered: the handler has run.
  EXPECT_THAT(agent.log(), HasSubstr("[INFO] [exit] Agent shutting down"));
  EXPECT_EQ(agent.wait_exit(), std::optional<DWORD>(0));
  const std::string log = agent.log();
  EXPECT_EQ(log.find("Agent shutting down"), log.rfind("Agent shutting down")) << "once";
}

TEST_F(AgentWindowTest, AnOutboxThatIsNoDatabaseStopsStartUpWithADialog) {
  std::filesystem::create_directories(home_.path() / CORVANE_APP_ID);
  {
    std::ofstream(home_.path() / CORVANE_APP_ID / "outbox.db", std::ios::binary)
        << std::string(4096, 'x');
  }
  AgentRun agent(home_);
  HWND dialog = agent.wait_for_window(L"#32770");
  ASSERT_NE(dialog, nullptr) << agent.log();
  wait_until([&] { return !message_text(dialog).empty(); });
  EXPECT_THAT(message_text(dialog), ::testing::StartsWith(std::wstring(kStartFailedText) +
                                                          L"\n\nFailed to init outbox DB: "));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(agent.wait_exit(), std::optional<DWORD>(1));
  EXPECT_THAT(agent.log(), HasSubstr("[ERROR] [boot] Failed to init outbox DB: "));
  EXPECT_THAT(agent.log(), ::testing::Not(HasSubstr("Agent started successfully")));
}

TEST_F(AgentWindowTest, WithoutTheWebView2RuntimeADialogSaysSoAndTheAgentEnds) {
  testing::unset_env("CORVANE_TEST_SKIP_WEB_VIEW");
  AgentRun agent(home_);
  HWND dialog = agent.wait_for_window(L"#32770");
  ASSERT_NE(dialog, nullptr) << agent.log();
  // Found as soon as it exists: its texts follow.
  wait_until([&] { return !message_text(dialog).empty(); });
  EXPECT_EQ(window_text(dialog), L"Corvane Duzorirod");
  EXPECT_EQ(message_text(dialog), kRuntimeMissingText);
  EXPECT_THAT(agent.log(),
              HasSubstr("[ERROR] [shell] WebView2 runtime not installed (creating the WebView2 "
                        "environment): HRESULT 0x80070002"));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(agent.wait_exit(), std::optional<DWORD>(2));
}

}  // namespace
}  // namespace corvane::windows_shell

#include "shell/windows/windows_shell.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "app/startup.h"
#include "platform/small_files.h"
#include "platform/windows/wide_text.h"
#include "shell/web_host/content_policy.h"
#include "shell/windows/fatal_dialogs.h"
#include "shell/windows/resources.h"
#include "shell/windows/save_dialog.h"
#include "shell/windows/test_switches.h"
#include "shell/windows/win32_builtins.h"

namespace corvane::windows_shell {
namespace {

// The main thread's window, for the console handler of test builds.
std::atomic<MainWindow*> g_console_target{nullptr};

BOOL WINAPI on_console_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (MainWindow* window = g_console_target.load()) window->request_quit();
  return TRUE;
}

HICON load_icon(HINSTANCE instance, int size_metric) {
  const int size = GetSystemMetrics(size_metric);
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(CORVANE_APP_ICON), IMAGE_ICON,
                                       size, size, LR_DEFAULTCOLOR));
}

// The web view's own files (cache, storage) under the user's local application data.
std::filesystem::path web_view_data_folder(const std::string& app_id) {
  wchar_t* local = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(
          SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &local)) &&
      local != nullptr) {
    folder = std::filesystem::path(local) / platform::to_wide(app_id) / L"WebView2";
  }
  CoTaskMemFree(local);
  return folder;
}

}  // namespace

WindowsShell::WindowsShell(AppState& app, CommandTable& commands, ShellSettings settings)
    : app_(app), commands_(commands), settings_(std::move(settings)) {}

WindowsShell::~WindowsShell() {
  // Command workers answer through the page host and the window: none may outlive them.
  commands_.shut_down();
  g_console_target = nullptr;
  tray_.remove();
  web_view_.reset();
  builtins_.reset();
  page_.reset();
  window_.reset();
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

int WindowsShell::run(HINSTANCE instance) {
  instance_ = instance;
  // A second launch: the running instance shows its window; this process ends here, before
  // anything of the start-up routine.
  if (auto acquired = app_.platform.single_instance.acquire(app_.app_id); acquired && !*acquired) {
    signal_running_instance(app_.app_id);
    return 0;
  }
  // WebView2 lives in a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!start()) {
    if (SUCCEEDED(com)) CoUninitialize();
    return exit_code_;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  exit_once();
  web_view_.reset();
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code_;
}

bool WindowsShell::start() {
  big_icon_ = load_icon(instance_, SM_CXICON);
  small_icon_ = load_icon(instance_, SM_CXSMICON);
  MainWindowHandlers handlers;
  handlers.resized = [this](RECT client) {
    if (web_view_) web_view_->resize(client);
  };
  handlers.tray_notification = [this](WPARAM w, LPARAM l) { tray_.handle_notification(w, l); };
  handlers.command = [this](UINT id) { tray_.run(id); };
  handlers.taskbar_created = [this] { tray_.taskbar_created(); };
  // Windows ends the process soon after this returns: the exit handler runs now.
  handlers.session_ending = [this] {
    exit_once();
    request_exit();
  };
  handlers.quit_requested = [this] { request_exit(); };
  handlers.hidden = [this] { window_hidden(); };
  handlers.timer = [this] { release_page_when_due(); };
  auto window = MainWindow::create(instance_, big_icon_, small_icon_, std::move(handlers));
  if (!window) {
    std::fprintf(stderr, "fatal: Failed to build the application: %s\n", window.error().c_str());
    exit_code_ = kExitStartFailed;
    return false;
  }
  window_ = std::move(*window);
  if (kExitOnConsoleBreak) {
    g_console_target = window_.get();
    SetConsoleCtrlHandler(on_console_break, TRUE);
  }

  PageHost::Hooks page_hooks;
  page_hooks.post_to_main = [this](std::function<void()> task) {
    window_->post_task(std::move(task));
  };
  page_hooks.open_externally = [this](const std::string& uri) { open_externally(uri); };
  page_hooks.recreate_view = [this] { replace_web_view(); };
  // Hidden rather than left blank: the tray shows it again with a new view.
  page_hooks.drop_view = [this] {
    drop_web_view();
    window_->hide();
  };
  page_ = std::make_unique<PageHost>(commands_, app_.log,
                                     web_host::content_security_policy(app_.backend.origin),
                                     std::move(page_hooks));
  web_host::ShellHooks hooks;
  hooks.request_exit = [this] { request_exit(); };
  hooks.open_externally = [this](const std::string& uri) { open_externally(uri); };
  hooks.window_call = [this](std::string_view op) { return win32_window_call(*window_, op); };
  hooks.os_call = win32_os_call;
  hooks.save_dialog = [this](const auto& request) {
    return run_save_dialog(window_->hwnd(), request);
  };
  hooks.hold_page = [this](bool held) { hold_page(held); };
  hooks.shell_version = "WebView2";
  hooks.bundle_type = "msi";
  builtins_ = std::make_unique<web_host::BuiltinCalls>(app_, *page_, std::move(hooks));
  page_->set_builtins(
      [this](std::string_view group, std::string_view op, const nlohmann::json& args) {
        return builtins_->call(group, op, args);
      });

  if (auto listening = beacon_.listen(instance_, app_.app_id, [this] { show_window(); });
      !listening) {
    app_.log.write(LogLevel::Warn, "shell", listening.error());
  }
  // Visible from the start unless the agent starts with the session: then nothing of the page
  // exists until the window is first shown.
  if (!settings_.autostart) window_->show_and_focus();

  StartupSteps steps;
  steps.register_start_at_logon = true;
  steps.events = page_.get();
  steps.build_tray = [this] { return build_tray(); };
  steps.hide_main_window = [this] { window_->hide(); };
  steps.autostart = settings_.autostart;
  if (auto started = run_startup(app_, steps); !started) {
    fatal(kExitStartFailed, started.error());
    show_start_failed_dialog(started.error());
    return false;
  }
  started_ = true;
  // Commands reach the core only once start-up has finished.
  if (window_->visible()) start_web_view();
  return true;
}

void WindowsShell::show_window() {
  window_->show_and_focus();
  page_release_.shown();
  window_->stop_timer();
  if (started_ && !web_view_) start_web_view();
}

void WindowsShell::window_hidden() {
  page_release_.hidden(std::chrono::steady_clock::now());
  arm_release_timer();
}

void WindowsShell::hold_page(bool held) {
  page_release_.hold(held, std::chrono::steady_clock::now());
  arm_release_timer();
}

void WindowsShell::arm_release_timer() {
  window_->stop_timer();
  const auto due = page_release_.due();
  if (!due || !web_view_) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::max(*due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{}));
  window_->start_timer(static_cast<UINT>(std::max<long long>(wait.count(), 1)));
}

// Closing the controller ends the page's renderer; WebView2's browser and network processes end
// once nothing holds the environment. Suspending (TrySuspend, or the low memory target) would keep
// every process and only page their memory out.
void WindowsShell::release_page_when_due() {
  window_->stop_timer();
  // A view still being created is left to finish: its completion handlers hold on to it.
  if (window_->visible() || !page_ready_ ||
      !page_release_.may_release(std::chrono::steady_clock::now())) {
    return;
  }
  page_->attach(nullptr);
  web_view_.reset();
  page_ready_ = false;
  page_release_.released();
  app_.log.write(LogLevel::Info, "shell", "Hidden window: web view released");
}

std::expected<void, std::string> WindowsShell::build_tray() {
  auto built = tray_.build(window_->hwnd(), small_icon_,
                           TrayHandlers{[this] { show_window(); }, [this] { request_exit(); }});
  if (const auto file = tray_readback_file(); built && !file.empty()) {
    (void)platform::write_small_file(platform::to_wide(file), tray_.describe());
  }
  return built;
}

void WindowsShell::start_web_view() {
  if (settings_.skip_web_view || web_view_) return;
  WebView2Settings settings;
  settings.user_data_folder = web_view_data_folder(app_.app_id);
#ifdef NDEBUG
  settings.developer_features = false;
#else
  settings.developer_features = true;
#endif
  web_view_ = WebView2Host::start(
      window_->hwnd(), std::move(settings), *page_,
      [this] {
        page_->attach(web_view_.get());
        page_ready_ = true;
        web_view_->navigate(std::string(kAppEntry));
        if (!window_->visible()) arm_release_timer();
      },
      [this](long hresult, const std::string& step) {
        // Not inside WebView2's own call: the dialog runs a message loop of its own.
        window_->post_task([this, hresult, step] { web_view_failed(hresult, step); });
      });
}

// The browser process of the view ended: the controller is dead and a new one takes its place.
void WindowsShell::replace_web_view() {
  drop_web_view();
  if (window_->visible()) start_web_view();
}

void WindowsShell::drop_web_view() {
  page_->attach(nullptr);
  web_view_.reset();
  page_ready_ = false;
}

void WindowsShell::web_view_failed(long hresult, const std::string& step) {
  const bool missing = hresult == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  app_.log.write(LogLevel::Error, "shell",
                 fmt::format("WebView2 runtime {} ({}): HRESULT 0x{:08X}",
                             missing ? "not installed" : "failed to start", step,
                             static_cast<unsigned long>(hresult)));
  exit_code_ = kExitWebViewMissing;
  window_->hide();
  tray_.remove();
  show_runtime_missing_dialog();
  request_exit();
}

void WindowsShell::fatal(int code, const std::string& message) {
  app_.log.write(LogLevel::Error, "boot", message);
  exit_code_ = code;
  if (window_) window_->hide();
}

void WindowsShell::request_exit() {
  PostQuitMessage(0);
}

void WindowsShell::exit_once() {
  if (exited_) return;
  exited_ = true;
  tray_.remove();
  if (started_) {
    run_exit_handler(app_, commands_);
  } else {
    commands_.shut_down();
  }
}

void WindowsShell::open_externally(const std::string& uri) {
  const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", platform::to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    app_.log.write(LogLevel::Warn, "shell", fmt::format("Cannot open link: error {}", result));
  }
}

}  // namespace corvane::windows_shell

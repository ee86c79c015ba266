#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "shell/windows/web_view.h"

namespace corvane::windows_shell {

struct WebView2Settings {
  std::filesystem::path user_data_folder;
  // Developer tools, the context menu, zoom and the browser's accelerator keys.
  bool developer_features = false;
};

// The WebView2 adapter: creates the environment and controller inside `parent`, forwards the
// view's events to `events`, and does what WebView asks. Kept thin: every decision is the
// WebViewEvents side's. Main thread (an STA with COM initialised).
class WebView2Host final : public WebView {
 public:
  using Failed = std::function<void(long hresult, const std::string& step)>;

  ~WebView2Host() override;

  // Loads WebView2Loader.dll from the executable's folder and starts creating the view; `ready`
  // or `failed` runs later on the main thread (or `failed` at once). ERROR_FILE_NOT_FOUND as
  // HRESULT means that no runtime is installed.
  static std::unique_ptr<WebView2Host> start(HWND parent, WebView2Settings settings,
                                             WebViewEvents& events, std::function<void()> ready,
                                             Failed failed);

  void resize(RECT bounds);

  void navigate(const std::string& uri) override;
  std::string source() const override;
  void post_json(const std::string& json) override;
  void execute_script(const std::string& script) override;
  void show_html(const std::string& html) override;

  struct State;

 private:
  WebView2Host() = default;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::windows_shell

#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::windows_shell {

// The page is served from the executable under this origin: WebView2 hands every request for it
// to the shell (WebResourceRequested) and none reaches the network (".localhost" names never
// leave the machine anyway).
inline constexpr std::string_view kAppOrigin = "https://corvane.localhost";
inline constexpr std::string_view kAppEntry = "https://corvane.localhost/index.html";

// A response the shell gives to a request of the page.
struct WebResource {
  int status = 200;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the shell asks of the web view. The WebView2 adapter implements it; tests use a fake.
// Main thread only.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void navigate(const std::string& uri) = 0;
  // The address of the document shown.
  virtual std::string source() const = 0;
  // Hands a JSON value to the page's `window.chrome.webview` message listeners.
  virtual void post_json(const std::string& json) = 0;
  virtual void execute_script(const std::string& script) = 0;
  // Shows `html` in place of the document (its address is "about:blank").
  virtual void show_html(const std::string& html) = 0;
};

// A process of the web view that ended or hangs (WebView2's ProcessFailed).
enum class WebProcessFailure {
  // The browser process: the view is dead and has to be created again.
  BrowserExited,
  // The page's renderer ended or stopped answering: the view shows nothing of the page.
  RendererExited,
  RendererUnresponsive,
  // A helper (GPU, utility, a frame's renderer) that the view starts again by itself.
  HelperExited,
};

// What the web view reports to the shell. Main thread only.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // A `window.chrome.webview.postMessage` of the document at `source`, as JSON text.
  virtual void on_web_message(std::string_view source, std::string_view json) = 0;
  // A request for an address under kAppOrigin.
  virtual WebResource on_resource_request(std::string_view uri) = 0;
  // Whether the view may navigate to `uri`.
  virtual bool on_navigation_starting(std::string_view uri) = 0;
  // The page asked for a new window (a link with a target, window.open): no window is ever
  // opened; the address may go to the system's handler instead.
  virtual void on_new_window_requested(std::string_view uri) = 0;
  virtual void on_process_failed(WebProcessFailure failure) = 0;
};

}  // namespace corvane::windows_shell

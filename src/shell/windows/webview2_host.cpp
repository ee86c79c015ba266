#include "shell/windows/webview2_host.h"

#include <shlwapi.h>
// WebView2.h after windows.h; its "EventToken.h" is the compatibility header.
#include <WebView2.h>

#include <fmt/format.h>
#include <atomic>

#include "platform/windows/wide_text.h"

namespace corvane::windows_shell {
namespace {

// A COM callback object around a function: WebView2's completion and event handlers each have an
// interface with one Invoke method.
template <typename Interface, typename... Args>
class Handler final : public Interface {
 public:
  Handler(const IID& iid, std::function<HRESULT(Args...)> invoke)
      : iid_(iid), invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  const IID iid_;
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> refs_{1};
};

template <typename Interface, typename... Args, typename F>
Interface* make_handler(const IID& iid, F&& invoke) {
  return new Handler<Interface, Args...>(iid,
                                         std::function<HRESULT(Args...)>(std::forward<F>(invoke)));
}

// Owns one reference of a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  void reset(T* p = nullptr) {
    if (p_ != nullptr) p_->Release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A string WebView2 allocated with CoTaskMemAlloc, as UTF-8.
std::string take(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = platform::from_wide(text);
  CoTaskMemFree(text);
  return out;
}

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::filesystem::path executable_folder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(std::wstring(path, n)).parent_path();
}

}  // namespace

struct WebView2Host::State {
  HWND parent = nullptr;
  WebViewEvents* events = nullptr;
  bool developer_features = false;
  std::function<void()> ready;
  Failed failed;
  HMODULE loader = nullptr;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;

  void fail(HRESULT hr, const std::string& step) {
    if (failed) {
      auto report = std::move(failed);
      failed = nullptr;
      report(hr, step);
    }
  }
  HRESULT environment_created(HRESULT hr, ICoreWebView2Environment* created);
  HRESULT controller_created(HRESULT hr, ICoreWebView2Controller* created);
  void configure();
};

std::unique_ptr<WebView2Host> WebView2Host::start(HWND parent, WebView2Settings settings,
                                                  WebViewEvents& events,
                                                  std::function<void()> ready, Failed failed) {
  std::unique_ptr<WebView2Host> host(new WebView2Host());
  host->state_ = std::make_unique<State>();
  State& state = *host->state_;
  state.parent = parent;
  state.events = &events;
  state.developer_features = settings.developer_features;
  state.ready = std::move(ready);
  state.failed = std::move(failed);

  // Only the loader beside the executable, never one found elsewhere on the search path.
  const auto loader_path = executable_folder() / L"WebView2Loader.dll";
  state.loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (state.loader == nullptr) {
    state.fail(HRESULT_FROM_WIN32(GetLastError()), "loading WebView2Loader.dll");
    return host;
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(state.loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) {
    state.fail(HRESULT_FROM_WIN32(GetLastError()), "loading WebView2Loader.dll");
    return host;
  }
  auto* handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&state](HRESULT hr, ICoreWebView2Environment* created) {
        return state.environment_created(hr, created);
      });
  const HRESULT hr = create(nullptr, settings.user_data_folder.c_str(), nullptr, handler);
  handler->Release();
  if (FAILED(hr)) state.fail(hr, "creating the WebView2 environment");
  return host;
}

HRESULT WebView2Host::State::environment_created(HRESULT hr, ICoreWebView2Environment* created) {
  if (FAILED(hr) || created == nullptr) {
    fail(FAILED(hr) ? hr : E_FAIL, "creating the WebView2 environment");
    return S_OK;
  }
  created->AddRef();
  environment.reset(created);
  auto* handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                               ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT result, ICoreWebView2Controller* made) {
        return controller_created(result, made);
      });
  const HRESULT started = environment->CreateCoreWebView2Controller(parent, handler);
  handler->Release();
  if (FAILED(started)) fail(started, "creating the WebView2 controller");
  return S_OK;
}

HRESULT WebView2Host::State::controller_created(HRESULT hr, ICoreWebView2Controller* created) {
  if (FAILED(hr) || created == nullptr) {
    fail(FAILED(hr) ? hr : E_FAIL, "creating the WebView2 controller");
    return S_OK;
  }
  created->AddRef();
  controller.reset(created);
  if (FAILED(controller->get_CoreWebView2(view.out())) || !view) {
    fail(E_FAIL, "reading the WebView2 view");
    return S_OK;
  }
  configure();
  RECT bounds;
  GetClientRect(parent, &bounds);
  controller->put_Bounds(bounds);
  controller->put_IsVisible(TRUE);
  failed = nullptr;
  if (ready) ready();
  return S_OK;
}

void WebView2Host::State::configure() {
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
    settings->put_AreDevToolsEnabled(developer_features);
    settings->put_AreDefaultContextMenusEnabled(developer_features);
    settings->put_IsZoomControlEnabled(developer_features);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    ComRef<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                           reinterpret_cast<void**>(settings3.out())))) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(developer_features);
    }
  }

  EventRegistrationToken token;
  WebViewEvents* sink = events;
  auto* on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebMessageReceivedEventArgs*>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [sink](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR json = nullptr;
        args->get_Source(&source);
        args->get_WebMessageAsJson(&json);
        const std::string from = take(source);
        const std::string text = take(json);
        sink->on_web_message(from, text);
        return S_OK;
      });
  view->add_WebMessageReceived(on_message, &token);
  on_message->Release();

  const std::wstring filter = platform::to_wide(kAppOrigin) + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  ICoreWebView2Environment* env = environment.get();
  auto* on_request = make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [sink, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComRef<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Request(request.out())) || !request ||
            FAILED(request->get_Uri(&uri))) {
          return S_OK;
        }
        const WebResource answer = sink->on_resource_request(take(uri));
        ComRef<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                               static_cast<UINT>(answer.body.size())));
        std::string headers;
        for (const auto& [name, value] : answer.headers)
          headers += name + ": " + value + "\r\n";
        ComRef<ICoreWebView2WebResourceResponse> response;
        if (SUCCEEDED(env->CreateWebResourceResponse(
                body.get(), answer.status, platform::to_wide(answer.reason).c_str(),
                platform::to_wide(headers).c_str(), response.out()))) {
          args->put_Response(response.get());
        }
        return S_OK;
      });
  view->add_WebResourceRequested(on_request, &token);
  on_request->Release();

  auto* on_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [sink](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        if (!sink->on_navigation_starting(take(uri))) args->put_Cancel(TRUE);
        return S_OK;
      });
  view->add_NavigationStarting(on_navigation, &token);
  on_navigation->Release();

  auto* on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NewWindowRequestedEventArgs*>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [sink](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // Handled without a new window: the page never opens one.
        args->put_Handled(TRUE);
        sink->on_new_window_requested(take(uri));
        return S_OK;
      });
  view->add_NewWindowRequested(on_new_window, &token);
  on_new_window->Release();

  auto* on_failure = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                  ICoreWebView2ProcessFailedEventArgs*>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [sink](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind =
            COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
        args->get_ProcessFailedKind(&kind);
        switch (kind) {
          case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            sink->on_process_failed(WebProcessFailure::BrowserExited);
            break;
          case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            sink->on_process_failed(WebProcessFailure::RendererExited);
            break;
          case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            sink->on_process_failed(WebProcessFailure::RendererUnresponsive);
            break;
          default:
            sink->on_process_failed(WebProcessFailure::HelperExited);
            break;
        }
        return S_OK;
      });
  view->add_ProcessFailed(on_failure, &token);
  on_failure->Release();
}

WebView2Host::~WebView2Host() {
  if (!state_) return;
  if (state_->controller) state_->controller->Close();
  state_->view.reset();
  state_->controller.reset();
  state_->environment.reset();
  // The loader stays loaded: the runtime's objects may still call into it while they go.
}

void WebView2Host::resize(RECT bounds) {
  if (state_ && state_->controller) state_->controller->put_Bounds(bounds);
}

void WebView2Host::navigate(const std::string& uri) {
  if (state_ && state_->view) state_->view->Navigate(platform::to_wide(uri).c_str());
}

std::string WebView2Host::source() const {
  if (!state_ || !state_->view) return {};
  LPWSTR uri = nullptr;
  if (FAILED(state_->view->get_Source(&uri))) return {};
  return take(uri);
}

void WebView2Host::post_json(const std::string& json) {
  if (state_ && state_->view) state_->view->PostWebMessageAsJson(platform::to_wide(json).c_str());
}

void WebView2Host::execute_script(const std::string& script) {
  if (state_ && state_->view)
    state_->view->ExecuteScript(platform::to_wide(script).c_str(), nullptr);
}

void WebView2Host::show_html(const std::string& html) {
  if (state_ && state_->view) state_->view->NavigateToString(platform::to_wide(html).c_str());
}

}  // namespace corvane::windows_shell

#include "shell/desktop/window/test_settings.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace corvane::desktop {

bool automation_requested() {
#ifdef CORVANE_TEST_OVERRIDES
  const char* automation = std::getenv("CORVANE_AUTOMATION");
  return automation != nullptr && std::string_view(automation) == "1";
#else
  return false;
#endif
}

std::string test_navigation_origin() {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* origin = std::getenv("CORVANE_TEST_NAVIGATION_ORIGIN")) return origin;
#endif
  return {};
}

std::chrono::milliseconds page_release_delay(std::chrono::milliseconds shipped) {
#ifdef CORVANE_TEST_OVERRIDES
  if (const char* value = std::getenv("CORVANE_TEST_PAGE_RELEASE_MS")) {
    const std::string_view text(value);
    long long ms = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec == std::errc() && end == text.data() + text.size() && ms > 0) {
      return std::chrono::milliseconds(ms);
    }
  }
#endif
  return shipped;
}

#ifdef CORVANE_TEST_OVERRIDES
namespace {

struct Probe {
  std::string file;
  std::function<WebKitWebView*()> current_view;
};

void write_text(const std::string& file, const char* text) {
  g_file_set_contents(file.c_str(), text, -1, nullptr);
}

void on_text(GObject* view, GAsyncResult* result, gpointer data) {
  auto* file = static_cast<std::string*>(data);
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) {
    char* text = jsc_value_to_string(value);
    write_text(*file, text);
    g_free(text);
    g_object_unref(value);
  }
  delete file;
}

}  // namespace
#endif

void start_page_text_probe([[maybe_unused]] std::function<WebKitWebView*()> current_view) {
#ifdef CORVANE_TEST_OVERRIDES
  const char* file = std::getenv("CORVANE_TEST_PAGE_TEXT");
  if (file == nullptr || *file == '\0') return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 250,
      [](gpointer data) -> gboolean {
        auto* probe = static_cast<Probe*>(data);
        WebKitWebView* view = probe->current_view();
        if (view == nullptr) {
          write_text(probe->file, "");
          return G_SOURCE_CONTINUE;
        }
        webkit_web_view_evaluate_javascript(view, "document.body ? document.body.innerText : ''",
                                            -1, nullptr, nullptr, nullptr, on_text,
                                            new std::string(probe->file));
        return G_SOURCE_CONTINUE;
      },
      new Probe{file, std::move(current_view)},
      [](gpointer data) { delete static_cast<Probe*>(data); });
#endif
}

void end_page_text_probe() {
#ifdef CORVANE_TEST_OVERRIDES
  const char* file = std::getenv("CORVANE_TEST_PAGE_TEXT");
  if (file != nullptr && *file != '\0') write_text(file, "");
#endif
}

}  // namespace corvane::desktop

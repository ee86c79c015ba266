#pragma once

#include <string>
#include <vector>

#include "shell/windows/web_view.h"

namespace corvane::windows_shell::fakes {

// A web view that records what the shell asks of it and shows whatever document the test says.
class FakeWebView final : public WebView {
 public:
  void navigate(const std::string& uri) override { navigations.push_back(uri); }
  std::string source() const override { return shown; }
  void post_json(const std::string& json) override { posted.push_back(json); }
  void execute_script(const std::string& script) override { scripts.push_back(script); }
  void show_html(const std::string& html) override {
    shown = "about:blank";
    html_pages.push_back(html);
  }

  std::string shown = std::string(kAppEntry);
  std::vector<std::string> navigations;
  std::vector<std::string> posted;
  std::vector<std::string> scripts;
  std::vector<std::string> html_pages;
};

}  // namespace corvane::windows_shell::fakes

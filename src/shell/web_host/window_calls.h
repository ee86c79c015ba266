#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/web_host/builtin_calls.h"
#include "shell/web_host/grant_table.h"

namespace corvane::web_host {

// The built-in calls that need the window itself (its state, its dialogs, its page's lifetime,
// the engine that draws it). Where the window lives in a process of its own they are answered
// there; everything else goes to the agent.
bool is_window_call(const BuiltinCall& call);

// The arguments of "plugin:webview|hold_page": {"held": bool}.
std::expected<bool, std::string> hold_page_argument(const nlohmann::json& args);

// The arguments of "plugin:dialog|save": {"defaultName": "...", "format": "json" | "zip"}.
SaveDialogRequest save_dialog_request(const nlohmann::json& args);

}  // namespace corvane::web_host

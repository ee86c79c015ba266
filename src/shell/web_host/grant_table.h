#pragma once

#include <optional>
#include <string_view>

namespace corvane::web_host {

// A call of one of the shell's built-in functions: "plugin:<group>|<op>".
struct BuiltinCall {
  std::string_view group;
  std::string_view op;
};

// Splits a built-in call's name; nullopt when the name is not of that form.
std::optional<BuiltinCall> parse_builtin_call(std::string_view name);

// Whether the page is granted the built-in call. Everything not listed is refused.
bool is_granted(const BuiltinCall& call);

}  // namespace corvane::web_host

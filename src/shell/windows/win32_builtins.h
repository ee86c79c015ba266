#pragma once

#include <string_view>

#include "commands/command_table.h"
#include "shell/windows/main_window.h"

namespace corvane::windows_shell {

// The built-in calls of the "window" group on the Win32 main window.
CommandResult win32_window_call(MainWindow& window, std::string_view op);

// The built-in calls of the "os" group, as Windows reports itself.
CommandResult win32_os_call(std::string_view op);

}  // namespace corvane::windows_shell

#pragma once

#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "shell/desktop/window/main_window.h"

namespace corvane::desktop {

// The built-in calls of the "window" group on the GTK window.
CommandResult gtk_window_call(MainWindow& window, std::string_view op);

// The built-in calls of the "os" group, as GLib reports the system.
CommandResult gtk_os_call(std::string_view op);

// WebKitGTK's version, "major.minor.micro".
std::string webkit_version_text();

}  // namespace corvane::desktop

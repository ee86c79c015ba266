#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "shell/web_host/builtin_calls.h"

namespace corvane::desktop {

// The system's save dialog (GtkFileChooserNative: the desktop portal's where there is one), modal
// over `parent`, asking before it replaces a file. The chosen path, or nothing when cancelled.
std::optional<std::filesystem::path> run_save_dialog(GtkWindow* parent,
                                                     const web_host::SaveDialogRequest& request);

}  // namespace corvane::desktop

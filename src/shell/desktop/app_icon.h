#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <expected>
#include <filesystem>
#include <string>

namespace corvane::desktop {

// The application icon, read from the page icon ("/logo.png") carried in the executable.
// The caller owns the returned reference.
std::expected<GdkPixbuf*, std::string> load_app_icon();

// Writes the icon as "<name>.png" (256 px) into `folder`, for tray hosts that read icons by name
// from a folder.
std::expected<void, std::string> write_icon_file(GdkPixbuf* icon,
                                                 const std::filesystem::path& folder,
                                                 const std::string& name);

}  // namespace corvane::desktop

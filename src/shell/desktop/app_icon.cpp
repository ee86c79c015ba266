#include "shell/desktop/app_icon.h"

#include "platform/small_files.h"
#include "shell/web_host/embedded_assets.h"

namespace corvane::desktop {
namespace {

std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

}  // namespace

std::expected<GdkPixbuf*, std::string> load_app_icon() {
  const web_host::EmbeddedAsset* asset =
      web_host::find_asset(web_host::embedded_assets(), "/logo.png");
  if (asset == nullptr)
    return std::unexpected(std::string("Application icon missing from the build"));
  auto png = web_host::decompress(*asset);
  if (!png) return std::unexpected(png.error());
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                               png->size(), &error);
  const bool closed = written && gdk_pixbuf_loader_close(loader, &error);
  if (!closed) {
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected("Application icon: " + take_message(error));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 256, 256, GDK_INTERP_BILINEAR);
  g_object_unref(loader);
  if (scaled == nullptr) return std::unexpected(std::string("Application icon: cannot scale it"));
  return scaled;
}

std::expected<void, std::string> write_icon_file(GdkPixbuf* icon,
                                                 const std::filesystem::path& folder,
                                                 const std::string& name) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(icon, &buffer, &size, "png", &error, nullptr)) {
    return std::unexpected("Tray icon: " + take_message(error));
  }
  std::string bytes(buffer, size);
  g_free(buffer);
  platform::create_folders(folder);
  if (auto written = platform::write_small_file(folder / (name + ".png"), bytes); !written) {
    return std::unexpected("Tray icon: " + written.error());
  }
  return {};
}

}  // namespace corvane::desktop

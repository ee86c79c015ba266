// Build tool: writes a square PNG of the given size from the page icon, for the icon theme.
// Usage: corvane-scale-icon INPUT_PNG OUTPUT_PNG SIZE
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT_PNG OUTPUT_PNG SIZE\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, TRUE, &error);
  if (scaled == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  std::filesystem::create_directories(std::filesystem::path(argv[2]).parent_path());
  const bool saved = gdk_pixbuf_save(scaled, argv[2], "png", &error, nullptr);
  g_object_unref(scaled);
  if (!saved) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error->message);
    return 1;
  }
  return 0;
}

#include <system_error>

#include "platform/private_folder.h"

namespace corvane::platform {

void make_private_folder(const std::filesystem::path& folder) {
  // The local application-data folder and what is created in it inherit the user's own access
  // rules; there are no modes to tighten.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

void create_private_file(const std::filesystem::path&) {}

}  // namespace corvane::platform

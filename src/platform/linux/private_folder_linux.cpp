#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/private_folder.h"

namespace corvane::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

}  // namespace

void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  (void)::mkdir(folder.c_str(), kFolderMode);
  (void)::chmod(folder.c_str(), kFolderMode);
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    // A link is left alone: what it points to is not the agent's to change.
    if (entry.is_regular_file(ignored) && !entry.is_symlink(ignored)) {
      (void)::chmod(entry.path().c_str(), kFileMode);
    }
  }
}

void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd >= 0) ::close(fd);
}

}  // namespace corvane::platform

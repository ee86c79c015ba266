#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/uuid.h"

namespace corvane::testing {

TempDir::TempDir()
    : path_(std::filesystem::temp_directory_path() / ("corvane-test-" + platform::new_uuid_v4())) {
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace corvane::testing

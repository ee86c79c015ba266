#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/staged_file.h"

namespace corvane {

// A ZIP archive of stored (uncompressed) entries written straight into a file, one entry at a time:
// an entry's header is completed once its data is written, so that no entry is held in memory.
// Entries and the archive stay under 4 GiB (no ZIP64).
class ZipWriter {
 public:
  explicit ZipWriter(platform::StagedFile& file) : file_(file) {}

  std::expected<void, std::string> begin_entry(std::string name);
  std::expected<void, std::string> write(std::string_view data);
  std::expected<void, std::string> end_entry();
  // Writes the central directory; the file can then be committed.
  std::expected<void, std::string> finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };
  platform::StagedFile& file_;
  std::vector<Entry> entries_;
  bool open_ = false;
};

}  // namespace corvane

#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/staged_file.h"

namespace corvane {

// A ZIP archive of deflated entries written straight into a file, one entry at a time: an entry's
// header is completed once its data is written, so that no entry is held in memory. Entries and
// the archive stay under 4 GiB (no ZIP64).
class ZipWriter {
 public:
  explicit ZipWriter(platform::StagedFile& file);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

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
    std::uint64_t compressed_size = 0;
  };
  class Deflater;

  // Feeds `data` to the compressor (all of it and the end of the entry when `finish`) and writes
  // what comes out.
  std::expected<void, std::string> deflate_into_file(std::string_view data, bool finish);

  platform::StagedFile& file_;
  std::unique_ptr<Deflater> deflater_;
  std::vector<Entry> entries_;
  bool open_ = false;
};

}  // namespace corvane

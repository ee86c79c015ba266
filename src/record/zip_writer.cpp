#include "record/zip_writer.h"

#include "record/crc32.h"

namespace corvane {
namespace {

constexpr std::uint64_t kMaxSize = 0xFFFFFFFFULL;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Names = 0x0800;
// 1 January 2026, 00:00: entries carry a fixed time, the archive's own date is in its manifest.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string local_header(std::string_view name, std::uint32_t crc, std::uint32_t size) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kVersion);
  put16(h, kUtf8Names);
  put16(h, 0);  // stored
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, crc);
  put32(h, size);
  put32(h, size);
  put16(h, static_cast<std::uint16_t>(name.size()));
  put16(h, 0);
  h += name;
  return h;
}

std::unexpected<std::string> too_large() {
  return std::unexpected(std::string("archive larger than 4 GiB"));
}

}  // namespace

std::expected<void, std::string> ZipWriter::begin_entry(std::string name) {
  if (open_) return std::unexpected(std::string("previous entry still open"));
  Entry entry{std::move(name), file_.size(), 0, 0};
  if (auto r = file_.write(local_header(entry.name, 0, 0)); !r) return r;
  entries_.push_back(std::move(entry));
  open_ = true;
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::string_view data) {
  Entry& entry = entries_.back();
  entry.crc = crc32_update(entry.crc, data);
  entry.size += data.size();
  if (entry.size > kMaxSize) return too_large();
  return file_.write(data);
}

std::expected<void, std::string> ZipWriter::end_entry() {
  open_ = false;
  const Entry& entry = entries_.back();
  return file_.write_at(entry.header_offset, local_header(entry.name, entry.crc,
                                                          static_cast<std::uint32_t>(entry.size)));
}

std::expected<void, std::string> ZipWriter::finish() {
  const std::uint64_t directory_offset = file_.size();
  std::string directory;
  for (const Entry& e : entries_) {
    if (e.header_offset > kMaxSize) return too_large();
    put32(directory, 0x02014b50);
    put16(directory, kVersion);  // made by
    put16(directory, kVersion);  // needed
    put16(directory, kUtf8Names);
    put16(directory, 0);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, e.crc);
    put32(directory, static_cast<std::uint32_t>(e.size));
    put32(directory, static_cast<std::uint32_t>(e.size));
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, static_cast<std::uint32_t>(e.header_offset));
    directory += e.name;
  }
  if (directory_offset + directory.size() > kMaxSize) return too_large();
  const auto directory_size = static_cast<std::uint32_t>(directory.size());
  put32(directory, 0x06054b50);
  put16(directory, 0);
  put16(directory, 0);
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put16(directory, static_cast<std::uint16_t>(entries_.size()));
  put32(directory, directory_size);
  put32(directory, static_cast<std::uint32_t>(directory_offset));
  put16(directory, 0);
  return file_.write(directory);
}

}  // namespace corvane

#include "record/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <span>
#include <vector>

namespace corvane {
namespace {

constexpr std::uint64_t kMaxSize = 0xFFFFFFFFULL;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDeflated = 8;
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

std::string local_header(std::string_view name, std::uint32_t crc, std::uint32_t compressed_size,
                         std::uint32_t size) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, kVersion);
  put16(h, kUtf8Names);
  put16(h, kDeflated);
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, crc);
  put32(h, compressed_size);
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

// One raw deflate stream (no zlib wrapper, as ZIP wants it), reset for each entry.
class ZipWriter::Deflater {
 public:
  Deflater() {
    ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }
  std::span<unsigned char> buffer() { return buffer_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
  // What deflate gives back, written out each time it is full and at the end of an entry.
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(64 * 1024);
};

ZipWriter::ZipWriter(platform::StagedFile& file)
    : file_(file), deflater_(std::make_unique<Deflater>()) {}

ZipWriter::~ZipWriter() = default;

std::expected<void, std::string> ZipWriter::begin_entry(std::string name) {
  if (open_) return std::unexpected(std::string("previous entry still open"));
  if (!deflater_->ok() || deflateReset(&deflater_->stream()) != Z_OK) {
    return std::unexpected(std::string("compressor unavailable"));
  }
  Entry entry{std::move(name), file_.size(), static_cast<std::uint32_t>(crc32(0, nullptr, 0)), 0,
              0};
  if (auto r = file_.write(local_header(entry.name, 0, 0, 0)); !r) return r;
  entries_.push_back(std::move(entry));
  open_ = true;
  return {};
}

std::expected<void, std::string> ZipWriter::deflate_into_file(std::string_view data, bool finish) {
  z_stream& stream = deflater_->stream();
  Entry& entry = entries_.back();
  const std::span<unsigned char> out = deflater_->buffer();
  // zlib counts input in 32-bit pieces; larger data goes in several.
  constexpr std::size_t kMaxChunk = 1U << 30;
  do {
    const std::size_t chunk = std::min(data.size(), kMaxChunk);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(chunk);
    data.remove_prefix(chunk);
    const int flush = finish && data.empty() ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) return std::unexpected(std::string("compression failed"));
      const std::size_t produced = out.size() - stream.avail_out;
      entry.compressed_size += produced;
      if (entry.compressed_size > kMaxSize) return too_large();
      if (produced > 0) {
        if (auto r = file_.write({reinterpret_cast<const char*>(out.data()), produced}); !r) {
          return r;
        }
      }
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  } while (!data.empty());
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::string_view data) {
  Entry& entry = entries_.back();
  entry.crc = static_cast<std::uint32_t>(
      crc32_z(entry.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  entry.size += data.size();
  if (entry.size > kMaxSize) return too_large();
  return deflate_into_file(data, false);
}

std::expected<void, std::string> ZipWriter::end_entry() {
  open_ = false;
  if (auto r = deflate_into_file({}, true); !r) return r;
  const Entry& entry = entries_.back();
  return file_.write_at(
      entry.header_offset,
      local_header(entry.name, entry.crc, static_cast<std::uint32_t>(entry.compressed_size),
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
    put16(directory, kDeflated);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, e.crc);
    put32(directory, static_cast<std::uint32_t>(e.compressed_size));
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

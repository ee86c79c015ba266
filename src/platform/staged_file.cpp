#include "platform/staged_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files.h"

namespace corvane::platform {
namespace {

std::string write_error(const std::filesystem::path& path) {
  const int error = errno;
  return path.filename().string() + ": " +
         (error != 0 ? std::generic_category().message(error) : std::string("write failed"));
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& destination,
                                                          std::string_view temp_suffix) {
  std::filesystem::path temp = destination;
  temp += "." + std::string(temp_suffix) + ".part";
  errno = 0;
  auto stream = std::make_unique<std::fstream>(
      temp, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream->is_open()) return std::unexpected(write_error(temp));
  return StagedFile(destination, std::move(temp), std::move(stream));
}

StagedFile::~StagedFile() {
  if (stream_ && !committed_) discard();
}

void StagedFile::discard() {
  stream_->close();
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

std::expected<void, std::string> StagedFile::write(std::string_view data) {
  errno = 0;
  stream_->write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!*stream_) return std::unexpected(write_error(temp_));
  size_ += data.size();
  return {};
}

std::expected<void, std::string> StagedFile::write_at(std::uint64_t offset, std::string_view data) {
  errno = 0;
  stream_->seekp(static_cast<std::streamoff>(offset));
  stream_->write(data.data(), static_cast<std::streamsize>(data.size()));
  stream_->seekp(0, std::ios::end);
  if (!*stream_) return std::unexpected(write_error(temp_));
  return {};
}

std::expected<void, std::string> StagedFile::commit() {
  errno = 0;
  stream_->flush();
  const bool flushed = static_cast<bool>(*stream_);
  stream_->close();
  if (!flushed || stream_->fail()) {
    auto error = write_error(temp_);
    discard();
    return std::unexpected(std::move(error));
  }
  if (!replace_file(temp_, destination_)) {
    discard();
    return std::unexpected(destination_.filename().string() + ": could not be replaced");
  }
  committed_ = true;
  return {};
}

}  // namespace corvane::platform

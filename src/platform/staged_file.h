#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::platform {

// A file written beside its destination under a temporary name and moved over the destination
// only once complete: a failed or abandoned write never leaves a partial file where the
// destination is, and removes its temporary file.
class StagedFile {
 public:
  // `temp_suffix` makes the temporary name unique ("mon-releve.json.<suffix>.part").
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& destination,
                                                       std::string_view temp_suffix);
  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) noexcept = default;
  ~StagedFile();

  std::expected<void, std::string> write(std::string_view data);
  // Overwrites bytes already written (a header completed once its entry is known).
  std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view data);
  std::uint64_t size() const { return size_; }
  // Closes the file and moves it over the destination.
  std::expected<void, std::string> commit();

  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  StagedFile(std::filesystem::path destination, std::filesystem::path temp,
             std::unique_ptr<std::fstream> stream)
      : destination_(std::move(destination)), temp_(std::move(temp)), stream_(std::move(stream)) {}
  void discard();

  std::filesystem::path destination_;
  std::filesystem::path temp_;
  std::unique_ptr<std::fstream> stream_;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace corvane::platform

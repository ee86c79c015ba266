#include "record/export_destination.h"

namespace corvane {

void ExportDestinations::allow(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  allowed_ = std::move(path);
}

std::expected<std::filesystem::path, std::string> ExportDestinations::take(
    std::string_view path, std::string_view format) {
  const std::filesystem::path asked{std::u8string(path.begin(), path.end())};
  if (format != "json" && format != "zip") {
    return std::unexpected("Format d'export inconnu : " + std::string(format));
  }
  std::lock_guard lock(mutex_);
  if (!allowed_ || *allowed_ != asked || !asked.is_absolute()) {
    return std::unexpected(std::string(
        "Choisissez d'abord l'emplacement du fichier dans la fenêtre d'enregistrement."));
  }
  allowed_.reset();
  return asked;
}

}  // namespace corvane

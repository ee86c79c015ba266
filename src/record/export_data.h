#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "outbox/store.h"
#include "record/backend_pages.h"
#include "util/clock.h"
#include "util/event_sink.h"

namespace corvane {

enum class ExportFormat { Json, Zip };

struct ExportSummary {
  std::filesystem::path path;
  std::size_t rows = 0;
  std::uint64_t bytes = 0;
};

// Where an export's rows come from and where its progress goes.
struct ExportSources {
  const BackendReader& reader;
  OutboxStore* outbox = nullptr;  // none: no queued rows to add
  const Clock& clock;
  EventSink& events;
};

// Writes every row the backend holds about the employee whose token `sources.reader` carries
// (sessions, events, heartbeats, consents with the policy version each accepted) and the rows
// still queued on this workstation, read and written a page at a time. The file appears at `path`
// only when complete. Sends "export-progress" events. The error is a plain message for the page.
std::expected<ExportSummary, std::string> write_export(const ExportSources& sources,
                                                       ExportFormat format,
                                                       const std::filesystem::path& path);

}  // namespace corvane

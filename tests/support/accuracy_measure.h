#pragma once

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "util/time_format.h"

// What the agent recorded against the day as it was lived: each transition's error in seconds and
// the error of the sessions' totals.
namespace corvane::testing::accuracy {

inline constexpr double kTransitionTargetS = 2.0;
inline constexpr double kTotalsTarget = 0.005;

// A stretch of one kind within the n-th session (from 0): "app_focus:<app>", "idle", "locked",
// "call", or "session" (the session's own start and end). Seconds from the scenario's origin.
struct Span {
  int session = 0;
  std::string kind;
  double start = 0;
  double end = 0;
};

struct Totals {
  double active = 0;
  double idle = 0;
  double locked = 0;
};

struct Measure {
  double worst_transition_s = 0;
  double totals_error = 0;   // share of the expected totals
  double worst_total_s = 0;  // the largest error of one total
  std::string fault;         // a stretch missing or in excess
  bool passes() const {
    return fault.empty() && worst_transition_s <= kTransitionTargetS &&
           totals_error <= kTotalsTarget;
  }
};

// Stretches of the same kind and session that touch become one (periods reported in pieces, a
// record cut by a title change), in order of start.
inline std::vector<Span> joined(std::vector<Span> spans) {
  std::ranges::sort(spans, [](const Span& a, const Span& b) {
    return std::tie(a.session, a.kind, a.start) < std::tie(b.session, b.kind, b.start);
  });
  std::vector<Span> out;
  for (auto& span : spans) {
    if (!out.empty() && out.back().session == span.session && out.back().kind == span.kind &&
        span.start - out.back().end <= 0.001) {
      out.back().end = std::max(out.back().end, span.end);
    } else {
      out.push_back(std::move(span));
    }
  }
  return out;
}

// What the spans add up to in each session, as its totals count them.
inline std::vector<Totals> totals_of(const std::vector<Span>& spans) {
  std::vector<Totals> out;
  for (const auto& span : spans) {
    if (span.session >= static_cast<int>(out.size())) out.resize(span.session + 1);
    auto& totals = out[span.session];
    const double length = span.end - span.start;
    if (span.kind.starts_with("app_focus")) totals.active += length;
    if (span.kind == "idle") totals.idle += length;
    if (span.kind == "locked") totals.locked += length;
  }
  return out;
}

inline Measure compare(const std::vector<Span>& expected_spans,
                       const std::vector<Span>& recorded_spans,
                       const std::vector<Totals>& recorded_totals) {
  Measure m;
  const auto expected = joined(expected_spans);
  const auto recorded = joined(recorded_spans);
  std::map<std::pair<int, std::string>, std::vector<const Span*>> want;
  std::map<std::pair<int, std::string>, std::vector<const Span*>> got;
  for (const auto& s : expected)
    want[{s.session, s.kind}].push_back(&s);
  for (const auto& s : recorded)
    got[{s.session, s.kind}].push_back(&s);
  auto note = [&](const std::string& what) {
    if (!m.fault.empty()) m.fault += "; ";
    m.fault += what;
  };
  for (const auto& [key, spans] : want) {
    const auto& found = got[key];
    if (found.size() != spans.size()) {
      note(fmt::format("session {} {}: {} stretch(es) recorded, {} expected", key.first, key.second,
                       found.size(), spans.size()));
      continue;
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (std::isnan(found[i]->start) || std::isnan(found[i]->end)) {
        note(fmt::format("session {} {}: a stretch without its end", key.first, key.second));
        continue;
      }
      m.worst_transition_s =
          std::max({m.worst_transition_s, std::abs(found[i]->start - spans[i]->start),
                    std::abs(found[i]->end - spans[i]->end)});
    }
  }
  for (const auto& [key, spans] : got) {
    if (!spans.empty() && !want.contains(key)) {
      note(fmt::format("session {} {}: {} stretch(es) recorded, none expected", key.first,
                       key.second, spans.size()));
    }
  }
  const auto wanted = totals_of(expected);
  double off = 0;
  double all = 0;
  for (std::size_t i = 0; i < std::max(wanted.size(), recorded_totals.size()); ++i) {
    const Totals w = i < wanted.size() ? wanted[i] : Totals{};
    const Totals r = i < recorded_totals.size() ? recorded_totals[i] : Totals{};
    for (const double d : {r.active - w.active, r.idle - w.idle, r.locked - w.locked}) {
      off += std::abs(d);
      m.worst_total_s = std::max(m.worst_total_s, std::abs(d));
    }
    all += w.active + w.idle + w.locked;
  }
  m.totals_error = all > 0 ? off / all : (off > 0 ? 1.0 : 0.0);
  return m;
}

// Seconds from `origin` to an RFC 3339 text.
inline double seconds_since(UtcTime origin, const nlohmann::json& text) {
  const auto parsed = parse_rfc3339(text.get<std::string>());
  if (!parsed) return NAN;
  return std::chrono::duration<double>(parsed->instant - origin).count();
}

struct Recorded {
  std::vector<Span> spans;
  std::vector<Totals> totals;
};

// The rows as the backend holds them: `sessions` (id, started_at, ended_at and the three totals)
// and `events` (work_session_id, event_type, app_name, started_at, ended_at), JSON arrays.
inline Recorded recorded_from_rows(UtcTime origin, nlohmann::json sessions,
                                   const nlohmann::json& events) {
  std::sort(
      sessions.begin(), sessions.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
        return seconds_since(origin, a["started_at"]) < seconds_since(origin, b["started_at"]);
      });
  Recorded out;
  std::map<std::string, int> index;
  for (const auto& row : sessions) {
    const int n = static_cast<int>(index.size());
    index[row["id"].get<std::string>()] = n;
    out.spans.push_back({n, "session", seconds_since(origin, row["started_at"]),
                         row.value("ended_at", nlohmann::json()).is_string()
                             ? seconds_since(origin, row["ended_at"])
                             : NAN});
    out.totals.push_back({row.value("total_active_seconds", 0.0),
                          row.value("total_idle_seconds", 0.0),
                          row.value("total_locked_seconds", 0.0)});
  }
  for (const auto& row : events) {
    const auto session = index.find(row["work_session_id"].get<std::string>());
    if (session == index.end()) continue;
    std::string kind = row["event_type"];
    if (kind == "app_focus") kind += ":" + row.value("app_name", std::string());
    out.spans.push_back({session->second, kind, seconds_since(origin, row["started_at"]),
                         seconds_since(origin, row["ended_at"])});
  }
  return out;
}

// A Markdown table, as docs/accuracy.md keeps it.
inline std::string table_header() {
  return "| scenario | worst transition error | totals error | target | result |\n"
         "|---|---:|---:|---|---|\n";
}

inline std::string table_row(const std::string& scenario, const Measure& m) {
  return fmt::format(
      "| {} | {:.2f} s | {:.3f} % (largest {:.2f} s) | <= {:.0f} s; <= {:.1f} % | {}{} |\n",
      scenario, m.worst_transition_s, m.totals_error * 100, m.worst_total_s, kTransitionTargetS,
      kTotalsTarget * 100, m.passes() ? "pass" : "FAIL",
      m.fault.empty() ? "" : " (" + m.fault + ")");
}

}  // namespace corvane::testing::accuracy

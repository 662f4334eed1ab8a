#include "services/apps/reading_query/reading_query.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "platform/readings/row.h"
#include "platform/readings/window.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

// The trigger manager's commits are short; a query does not wait behind a long one.
constexpr Duration kBusyTimeout = 1s;
constexpr Duration kDefaultWindowEnd = 10min;
constexpr size_t kHeldBack = 64 * 1024;

constexpr std::array<std::string_view, 6> kBoundLayouts = {
    kLayoutRfc3339,        "2006-01-02T15:04:05 MST", "2006-01-02T15:04:05",
    "20060102T150405 MST", "20060102T150405",         "20060102T150405Z07:00",
};

struct Unit {
  std::string_view prefix;
  std::string_view name;  // As readings::LookBack() takes it; empty for rows.
};

// Tried in this order, so that "mil", "min" and "mo" are not taken for other units.
constexpr std::array kUnits = {
    Unit{"mil", "milliseconds"}, Unit{"min", "minutes"}, Unit{"mo", "months"}, Unit{"r", ""},
    Unit{"s", "seconds"},        Unit{"h", "hours"},     Unit{"d", "days"},    Unit{"w", "weeks"},
    Unit{"y", "years"},
};

Result<std::optional<std::string_view>> UnitOf(std::string_view text) {
  for (const Unit& unit : kUnits) {
    if (text.starts_with(unit.prefix)) {
      return unit.name.empty() ? std::nullopt : std::optional(unit.name);
    }
  }
  return Errorf("invalid ts: {}", text);
}

Result<Value> DescribeRow(const readings::Row& row, const installation::IdentifierMap& names) {
  const Time timestamp =
      TRY(readings::ParseStoredTime(row.timestamp), "failed to convert timestamp");
  Value data;
  if (const auto type = readings::ExactDataType(row.data_type)) {
    data = TRY(readings::DataFromString(row.data, *type), "failed to convert data");
  }
  // The store takes "NaN" and "Inf" as doubles, which JSON cannot write: such a reading is shown
  // without its value, where it made every query that reached it fail, for as long as it is kept.
  if (const double* number = data.IfDouble(); number != nullptr && !std::isfinite(*number)) {
    data = Value();
  }
  const auto name = [&names](std::string_view category, std::string_view id) {
    return names.Find(category, id).value_or("Unknown");
  };
  return Object{{"AreaId", row.area_id},
                {"AreaName", name("AreaId", row.area_id)},
                {"Data", std::move(data)},
                {"DataId", row.data_id},
                {"DataType", row.data_type},
                {"KindId", row.kind_id},
                {"KindName", name("KindId", row.kind_id)},
                {"LayerId", row.layer_id},
                {"LayerName", name("LayerId", row.layer_id)},
                {"PhysicalDeviceId", row.physical_device_id},
                {"PhysicalDeviceName", name("PhysicalDeviceId", row.physical_device_id)},
                {"Timestamp", FormatRfc3339Nano(timestamp.Utc())},
                {"VirtualDeviceId", row.virtual_device_id}};
}

}  // namespace

Result<Time> ParseBound(std::string_view text) {
  Result<Time> first = ParseTime(kBoundLayouts.front(), text, Zone::Local());
  if (first) return first;
  for (const std::string_view layout : kBoundLayouts) {
    if (Result<Time> time = ParseTime(layout, text, Zone::Local())) return time;
  }
  return first;
}

Result<readings::Selection> ReadSelection(const net::Query& query, const Time& now) {
  readings::Selection selection{.area_id = query.Get("aid"),
                                .layer_id = query.Get("lid"),
                                .physical_device_id = query.Get("pid")};
  if (const std::string start = query.Get("s"); !start.empty()) {
    selection.start = TRY(ParseBound(start), "invalid s");
    const std::string end = query.Get("e");
    selection.end = end.empty() ? now + kDefaultWindowEnd : TRY(ParseBound(end), "invalid e");
    return selection;
  }

  const std::string count_text = query.Get("fp");
  const int64_t count = count_text.empty() ? 1 : TRY(ParseInt<int64_t>(count_text), "invalid fp");
  if (count <= 0) return Errorf("invalid fp: {}", count_text);
  const std::string unit_text = AsciiLower(query.Get("ts"));
  const std::string rounding_text = query.Get("tr");
  const bool rounding = rounding_text.empty() ? false : TRY(ParseBool(rounding_text), "invalid tr");

  const std::optional<std::string_view> unit = TRY(UnitOf(unit_text.empty() ? "r" : unit_text));
  if (!unit) {
    selection.newest = count;
    return selection;
  }
  const readings::Window window = readings::LookBack(now, count, *unit, rounding);
  selection.start = window.start;
  selection.end = window.end;
  return selection;
}

Status QueryReadings(const Context& context, const std::string& store,
                     const readings::Selection& selection, const installation::IdentifierMap& names,
                     Writer& out) {
  // A store that is missing or locked fails the query itself, as clients have always been told.
  const readings::StoreReader reader =
      TRY(readings::StoreReader::Open(store, {.read_only = true, .busy_timeout = kBusyTimeout}),
          "failed to query db");
  readings::Scan scan = TRY(reader.Select(context, selection), "failed to query db");
  // Rows are held back until there are enough of them, so that a query that fails early is still
  // answered as a whole; past that, each leaves as it is read.
  HoldingWriter held(out, kHeldBack);
  TRY(held.Write("["));
  bool first = true;
  while (true) {
    const std::vector<readings::Row> rows = TRY(scan.NextBatch(context), "failed to query db");
    if (rows.empty()) break;
    for (const readings::Row& row : rows) {
      if (!std::exchange(first, false)) TRY(held.Write(","));
      TRY(held.Write(TRY(json::Encode(TRY(DescribeRow(row, names))), "failed to marshal result")));
    }
  }
  TRY(held.Write("]"));
  return held.Finish();
}

}  // namespace velmor::apps

#include "services/admin/sensors/sensor_charts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/store/database.h"
#include "services/admin/store/sensor_data.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;

constexpr int64_t kLadder[] = {2,    5,    10,   20,    30,    60,    120,    300,    600,    1200,
                               1800, 3600, 7200, 21600, 43200, 86400, 172800, 604800, 2419200};

constexpr std::string_view kBucketLayout = "2006-01-02 15:04:05";

bool IsAscending(std::string_view chart_type) {
  return chart_type.empty() || chart_type == "PIE" || chart_type == "BAR" || chart_type == "LINE";
}

bool CanAverage(const HubLabels& labels, const std::string& kind) {
  if (kind.empty()) return false;
  const std::string type = labels.DataType(kind);
  if (type != "double" && type != "int") return false;
  const std::string name = labels.KindName(kind);
  return std::any_of(std::begin(kCanAverageKinds), std::end(kCanAverageKinds),
                     [&name](std::string_view part) { return name.find(part) != name.npos; });
}

std::string UnitSuffix(std::string_view language) {
  if (language == "ja") return "UnitJaId";
  if (language == "zh") return "UnitZhId";
  return "UnitEnId";
}

// The selection of one device: its conditions and their arguments.
struct Selection {
  std::string where;
  Arguments arguments;
};

Selection SelectionOf(const SensorDataQueryRequest& request, const ChartRange& range,
                      const std::string& kind, const std::string& device) {
  // Kind identifiers are shared by all hubs: the hub, area and layer keep others' rows out of the
  // counts, averages and limits.
  Selection selection{
      .where = "timestamp>=? AND timestamp<=? AND hub_id=? AND area_id=? AND layer_id=?",
      .arguments = {ClampToFourDigitYears(range.from), ClampToFourDigitYears(range.to),
                    request.hub_id, request.area_id, request.layer_id}};
  if (!kind.empty()) {
    selection.where += " AND kind_id=?";
    selection.arguments.emplace_back(kind);
  }
  if (!TrimSpace(device).empty()) {
    selection.where += " AND physical_device_id=?";
    selection.arguments.emplace_back(device);
  }
  return selection;
}

Result<std::vector<SensorData>> Rows(const Database& sensor, const Selection& selection,
                                     std::string_view tail, Arguments extra = {}) {
  Arguments arguments = selection.arguments;
  for (Argument& argument : extra) arguments.push_back(std::move(argument));
  Cursor cursor = TRY(sensor.Query(fmt::format("SELECT {} FROM sensor_data WHERE {} {}",
                                               ColumnList<SensorData>(), selection.where, tail),
                                   std::move(arguments)));
  std::vector<SensorData> rows;
  while (TRY(cursor.Next())) rows.push_back(cursor.Current().Get<SensorData>());
  return rows;
}

// Whether more than `most` rows match; counting stops at the first row past it.
Result<bool> MoreThan(const Database& sensor, const Selection& selection, int64_t most) {
  Arguments arguments = selection.arguments;
  arguments.emplace_back(most + 1);
  Cursor cursor = TRY(
      sensor.Query(fmt::format("SELECT count(*) FROM (SELECT 1 FROM sensor_data WHERE {} LIMIT ?) "
                               "AS matched",
                               selection.where),
                   std::move(arguments)));
  return TRY(cursor.Next()) && cursor.Current().Get<int64_t>() > most;
}

// One row for each interval that holds readings, stamped with the interval's start.
Result<std::vector<SensorData>> Averages(const Database& sensor, const Selection& selection,
                                         int64_t interval) {
  const std::string bucket_of = sensor.Dialect().TimeBucket("timestamp", interval);
  Cursor cursor = TRY(sensor.Query(
      fmt::format("SELECT {0},avg(data),hub_id,area_id,layer_id,kind_id,physical_device_id,"
                  "data_type FROM sensor_data WHERE {1} GROUP BY {0} ORDER BY {0}",
                  bucket_of, selection.where),
      selection.arguments));
  std::vector<SensorData> rows;
  while (TRY(cursor.Next())) {
    const Row row = cursor.Current();
    const auto [bucket, average, hub, area, layer, kind, device, type] =
        row.Get<std::tuple<std::optional<int64_t>, std::optional<double>, std::string, std::string,
                           std::string, std::string, std::string, std::string>>();
    SensorData averaged{.hub_id = hub,
                        .area_id = area,
                        .layer_id = layer,
                        .kind_id = kind,
                        .data_type = type,
                        .physical_device_id = device};
    // Readings whose time the database cannot read fall into no interval.
    if (bucket) {
      averaged.timestamp = Time::FromUnix(*bucket * interval).Utc();
    } else {
      ServiceLog()->Println({"internal server error, readings without a time"});
    }
    if (average && std::isfinite(*average)) {
      averaged.data = FormatAverage(*average, type);
    } else {
      ServiceLog()->Println({"internal server error, average of ",
                             FormatTime(averaged.timestamp, kBucketLayout), " is no number"});
    }
    rows.push_back(std::move(averaged));
  }
  return rows;
}

DataPoint PointOf(const SensorData& row) {
  return {.t = FormatRfc3339(row.timestamp.Local()), .d = row.data};
}

std::string DoorState(std::string_view data) { return data == "0" ? "Close" : "Open"; }

template <typename Item, typename Key>
Item& FindOrAppend(std::vector<Item>& items, Key key, const std::string& id, Item made) {
  const auto found =
      std::find_if(items.rbegin(), items.rend(), [&](const Item& item) { return item.*key == id; });
  if (found != items.rend()) return *found;
  return items.emplace_back(std::move(made));
}

bool ByTime(const DataPoint& left, const DataPoint& right) { return left.t < right.t; }

// Where a device lies in the tree.
using DeviceKey = std::tuple<std::string, std::string, std::string>;

DeviceResponse* FindDevice(std::vector<AreaResponse>& areas, const DeviceKey& key) {
  const auto& [area_id, layer_id, device_id] = key;
  for (AreaResponse& area : areas) {
    if (area.area_id != area_id || !area.layers) continue;
    for (LayerResponse& layer : *area.layers) {
      if (layer.layer_id != layer_id || !layer.devices) continue;
      for (DeviceResponse& device : *layer.devices) {
        if (device.device_id == device_id) return &device;
      }
    }
  }
  return nullptr;
}

// The points that a history or door chart gathers for one device before they become its points.
struct SideList {
  DeviceKey device;
  bool door = false;
  std::vector<DataPoint> points;
};

void PlaceSideList(DeviceResponse& device, const SideList& side, size_t history) {
  if (side.door) {
    std::string previous;
    bool first = true;
    for (const DataPoint& point : side.points) {
      if (first ? point.d.empty() : point.d == previous) {
        first = false;
        previous = point.d;
        continue;
      }
      first = false;
      previous = point.d;
      device.data.push_back({.t = point.t, .d = DoorState(point.d)});
    }
  } else {
    const size_t kept = std::min(history, side.points.size());
    device.data.assign(side.points.end() - static_cast<std::ptrdiff_t>(kept), side.points.end());
  }
  std::sort(device.data.begin(), device.data.end(), ByTime);
}

// Folds the rows of one device's selection into the tree, and gives the points of the device of
// the last row taken. A selection of every device (a blank entry) gives each device its own
// current value and history.
int64_t Fold(std::vector<AreaResponse>& areas, const std::vector<SensorData>& rows,
             const SensorDataQueryRequest& request, const HubLabels& labels,
             std::string_view language, bool ascending) {
  const bool door_chart = request.chart_type == "DOOR";
  const bool side = !IsAscending(request.chart_type);
  AreaResponse* area = nullptr;
  LayerResponse* layer = nullptr;
  DeviceResponse* device = nullptr;
  std::vector<SideList> side_lists;
  std::map<DeviceKey, size_t> side_of;
  std::set<DeviceKey> with_current;
  bool door_kind = false;
  for (const SensorData& row : rows) {
    if (row.hub_id != request.hub_id) continue;
    if (!request.area_id.empty() && row.area_id != request.area_id) continue;
    if (!request.layer_id.empty() && row.layer_id != request.layer_id) continue;
    if (area == nullptr || area->area_id != row.area_id) {
      area = &FindOrAppend(areas, &AreaResponse::area_id, row.area_id,
                           {.area_id = row.area_id, .area_name = labels.Label(row.area_id)});
      layer = nullptr;
    }
    if (layer == nullptr || layer->layer_id != row.layer_id) {
      if (!area->layers) area->layers.emplace();
      layer = &FindOrAppend(*area->layers, &LayerResponse::layer_id, row.layer_id,
                            {.layer_id = row.layer_id,
                             .layer_name = labels.Label(row.layer_id),
                             .kind_id = row.kind_id,
                             .kind_name = labels.KindName(row.kind_id),
                             .unit_text = labels.Label(row.kind_id + UnitSuffix(language)),
                             .data_type = row.data_type});
      device = nullptr;
      door_kind = AsciiUpper(layer->kind_name).find("DOOR") != std::string::npos;
    }
    if (device == nullptr || device->device_id != row.physical_device_id) {
      if (!layer->devices) layer->devices.emplace();
      device = &FindOrAppend(*layer->devices, &DeviceResponse::device_id, row.physical_device_id,
                             {.device_id = row.physical_device_id,
                              .device_name = labels.Label(row.physical_device_id)});
    }
    DeviceKey key{row.area_id, row.layer_id, row.physical_device_id};
    DataPoint point = PointOf(row);
    // A device's current value is its newest row: its last of an ascending selection, its first of
    // a descending one.
    if (ascending || with_current.insert(key).second) {
      device->current_data = point;
      if (door_chart && door_kind) device->current_data.d = DoorState(row.data);
    }
    if (side) {
      const auto [found, added] = side_of.try_emplace(key, side_lists.size());
      if (added) side_lists.push_back({.device = key, .door = door_chart && door_kind});
      side_lists[found->second].points.push_back(std::move(point));
    } else {
      device->data.push_back(std::move(point));
    }
  }
  if (device == nullptr) return 0;
  for (const SideList& list : side_lists) {
    if (DeviceResponse* owner = FindDevice(areas, list.device)) {
      PlaceSideList(*owner, list, static_cast<size_t>(request.history_data_number));
    }
  }
  return static_cast<int64_t>(device->data.size());
}

}  // namespace

Status SensorDataQueryRequest::Validate() const {
  const std::pair<std::string_view, const std::string*> required[] = {
      {"hubId", &hub_id}, {"areaId", &area_id}, {"layerId", &layer_id}};
  for (const auto& [key, value] : required) {
    if (value->empty()) return Errorf("'{}' is required", key);
  }
  if (!device_ids) return Error("'deviceIds' is required");
  return {};
}

std::string FormatAverage(double average, std::string_view data_type) {
  if (data_type == "int") return fmt::format("{}", static_cast<int64_t>(std::trunc(average)));
  std::string shortest = FormatFloatPlain(average);
  const size_t point = shortest.find('.');
  if (point != std::string::npos && shortest.size() - point - 1 > 2) {
    return fmt::format("{:.3f}", average);
  }
  return shortest;
}

int64_t AveragingInterval(const ChartRange& range) {
  int64_t seconds = range.to.Unix() - range.from.Unix();
  if (range.to.Nanosecond() < range.from.Nanosecond()) --seconds;
  const int64_t base = seconds / kMaxChartPoints;
  for (const int64_t step : kLadder) {
    if (step > base) return step;
  }
  return base;
}

Result<ChartData> QueryChart(const Database& sensor, const HubLabels& labels,
                             const SensorDataQueryRequest& request, const ChartRange& range,
                             std::string_view language) {
  const auto layer_kind = labels.layer_kinds.find(request.layer_id);
  const std::string kind =
      layer_kind != labels.layer_kinds.end() ? layer_kind->second : std::string();
  const bool ascending = IsAscending(request.chart_type);
  const bool average = CanAverage(labels, kind);
  const int64_t history = request.history_data_number < 1 ? 5 : request.history_data_number;
  SensorDataQueryRequest shaped = request;
  shaped.history_data_number = history;

  std::vector<AreaResponse> areas;
  int64_t count = 0;
  // A device named again, or a second blank entry, would add the same points once more: a short
  // request could then make a reply of any size.
  std::set<std::string, std::less<>> selected;
  for (const std::string& device : *request.device_ids) {
    if (!selected.insert(TrimSpace(device).empty() ? std::string() : device).second) continue;
    const Selection selection = SelectionOf(request, range, kind, device);
    std::vector<SensorData> rows;
    if (ascending && average) {
      rows = TRY(MoreThan(sensor, selection, kMaxChartPoints))
                 ? TRY(Averages(sensor, selection, AveragingInterval(range)))
                 : TRY(Rows(sensor, selection, "ORDER BY timestamp"));
    } else if (ascending) {
      rows = TRY(Rows(sensor, selection, "ORDER BY timestamp"));
    } else {
      rows = TRY(Rows(sensor, selection, "ORDER BY timestamp DESC LIMIT ?", {history}));
    }
    count += Fold(areas, rows, shaped, labels, language, ascending);
  }
  ChartData chart{.count = count};
  if (!areas.empty()) chart.areas = std::move(areas);
  return chart;
}

}  // namespace velmor::admin

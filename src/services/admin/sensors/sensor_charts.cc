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

using Selection = SensorChart::Selection;
using Series = SensorChart::Series;

// Equal times come in the order the rows were stored, so that a series read again comes alike.
constexpr std::string_view kAscending = "ORDER BY timestamp,id";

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

// Hands each row to `visit` as the store delivers it.
Status VisitRows(const Database& sensor, const Selection& selection, std::string_view tail,
                 Arguments extra, const std::function<Status(const SensorData&)>& visit) {
  Arguments arguments = selection.arguments;
  for (Argument& argument : extra) arguments.push_back(std::move(argument));
  Cursor cursor = TRY(sensor.Query(fmt::format("SELECT {} FROM sensor_data WHERE {} {}",
                                               ColumnList<SensorData>(), selection.where, tail),
                                   std::move(arguments)));
  while (TRY(cursor.Next())) TRY(visit(cursor.Current().Get<SensorData>()));
  return {};
}

Result<std::vector<SensorData>> Rows(const Database& sensor, const Selection& selection,
                                     std::string_view tail, Arguments extra = {}) {
  std::vector<SensorData> rows;
  TRY(VisitRows(sensor, selection, tail, std::move(extra), [&rows](const SensorData& row) {
    rows.push_back(row);
    return Status();
  }));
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

using DeviceKey = ChartDeviceKey;

// Whether a row belongs to the request's hub, area and layer, however the store compares texts.
bool OfRequest(const SensorData& row, const SensorDataQueryRequest& request) {
  return row.hub_id == request.hub_id &&
         (request.area_id.empty() || row.area_id == request.area_id) &&
         (request.layer_id.empty() || row.layer_id == request.layer_id);
}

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

// Folds the rows of the selections, one selection after another, into the tree. A selection of
// every device (a blank entry) gives each device its own current value and history. With
// `streamed`, the points are only counted, for the chart to read again as it is written.
class TreeBuilder {
 public:
  TreeBuilder(const SensorDataQueryRequest& request, const HubLabels& labels,
              std::string_view language, bool ascending, bool streamed)
      : request_(request),
        labels_(labels),
        unit_suffix_(UnitSuffix(language)),
        ascending_(ascending),
        streamed_(streamed) {}

  void Add(const SensorData& row);

  // Ends the selection `selection`, and gives the points of the device of its last row taken.
  int64_t EndSelection(size_t selection);

  std::vector<AreaResponse> TakeAreas() { return std::move(areas_); }
  std::vector<Series> TakeSeries() { return std::move(series_); }

 private:
  const SensorDataQueryRequest& request_;
  const HubLabels& labels_;
  const std::string unit_suffix_;
  const bool ascending_;
  const bool streamed_;

  std::vector<AreaResponse> areas_;
  std::vector<Series> series_;
  std::map<DeviceKey, size_t> series_of_;
  std::map<DeviceKey, int64_t> streamed_points_;

  // Within the selection at hand.
  AreaResponse* area_ = nullptr;
  LayerResponse* layer_ = nullptr;
  DeviceResponse* device_ = nullptr;
  DeviceKey device_key_;
  bool door_kind_ = false;
  std::vector<SideList> side_lists_;
  std::map<DeviceKey, size_t> side_of_;
  std::set<DeviceKey> with_current_;
  std::map<DeviceKey, int64_t> taken_;  // Streamed points of this selection, by device.
};

void TreeBuilder::Add(const SensorData& row) {
  if (!OfRequest(row, request_)) return;
  if (area_ == nullptr || area_->area_id != row.area_id) {
    area_ = &FindOrAppend(areas_, &AreaResponse::area_id, row.area_id,
                          {.area_id = row.area_id, .area_name = labels_.Label(row.area_id)});
    layer_ = nullptr;
  }
  if (layer_ == nullptr || layer_->layer_id != row.layer_id) {
    if (!area_->layers) area_->layers.emplace();
    layer_ = &FindOrAppend(*area_->layers, &LayerResponse::layer_id, row.layer_id,
                           {.layer_id = row.layer_id,
                            .layer_name = labels_.Label(row.layer_id),
                            .kind_id = row.kind_id,
                            .kind_name = labels_.KindName(row.kind_id),
                            .unit_text = labels_.Label(row.kind_id + unit_suffix_),
                            .data_type = row.data_type});
    device_ = nullptr;
    door_kind_ = AsciiUpper(layer_->kind_name).find("DOOR") != std::string::npos;
  }
  if (device_ == nullptr || device_->device_id != row.physical_device_id) {
    if (!layer_->devices) layer_->devices.emplace();
    device_ = &FindOrAppend(*layer_->devices, &DeviceResponse::device_id, row.physical_device_id,
                            {.device_id = row.physical_device_id,
                             .device_name = labels_.Label(row.physical_device_id)});
    device_key_ = {row.area_id, row.layer_id, row.physical_device_id};
  }
  const bool door = request_.chart_type == "DOOR" && door_kind_;
  DataPoint point = PointOf(row);
  // A device's current value is its newest row: its last of an ascending selection, its first of
  // a descending one.
  if (ascending_ || with_current_.insert(device_key_).second) {
    device_->current_data = point;
    if (door) device_->current_data.d = DoorState(row.data);
  }
  if (!IsAscending(request_.chart_type)) {
    const auto [found, added] = side_of_.try_emplace(device_key_, side_lists_.size());
    if (added) side_lists_.push_back({.device = device_key_, .door = door});
    side_lists_[found->second].points.push_back(std::move(point));
  } else if (streamed_) {
    ++streamed_points_[device_key_];
    ++taken_[device_key_];
  } else {
    device_->data.push_back(std::move(point));
  }
}

int64_t TreeBuilder::EndSelection(size_t selection) {
  for (const SideList& list : side_lists_) {
    if (DeviceResponse* owner = FindDevice(areas_, list.device)) {
      PlaceSideList(*owner, list, static_cast<size_t>(request_.history_data_number));
    }
  }
  for (const auto& [key, points] : taken_) {
    const auto [found, added] = series_of_.try_emplace(key, series_.size());
    if (added) series_.push_back({.device = key});
    series_[found->second].parts.emplace_back(selection, points);
  }
  int64_t count = 0;
  if (device_ != nullptr) {
    count = streamed_ ? streamed_points_[device_key_] : static_cast<int64_t>(device_->data.size());
  }
  area_ = nullptr;
  layer_ = nullptr;
  device_ = nullptr;
  side_lists_.clear();
  side_of_.clear();
  with_current_.clear();
  taken_.clear();
  return count;
}

// The point that stands for the `index`-th series of the tree until its points are written.
std::vector<DataPoint> SeriesMark(size_t index) {
  return {{.t = fmt::format("series {} of the chart", index)}};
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

SensorChart::SensorChart(Database sensor, SensorDataQueryRequest request,
                         std::vector<AreaResponse> areas, std::vector<Selection> selections,
                         std::vector<Series> series, int64_t count)
    : sensor_(std::move(sensor)),
      request_(std::move(request)),
      areas_(std::move(areas)),
      selections_(std::move(selections)),
      series_(std::move(series)),
      count_(count) {}

std::vector<const Series*> SensorChart::InTreeOrder() const {
  std::map<DeviceKey, const Series*> by_device;
  for (const Series& series : series_) by_device.emplace(series.device, &series);
  std::vector<const Series*> ordered;
  for (const AreaResponse& area : areas_) {
    for (const LayerResponse& layer : area.layers.value_or(std::vector<LayerResponse>())) {
      for (const DeviceResponse& device : layer.devices.value_or(std::vector<DeviceResponse>())) {
        const auto found = by_device.find({area.area_id, layer.layer_id, device.device_id});
        if (found != by_device.end()) ordered.push_back(found->second);
      }
    }
  }
  return ordered;
}

Result<Value> SensorChart::Tree() const {
  if (areas_.empty()) return Value();
  std::vector<AreaResponse> areas = areas_;
  size_t index = 0;
  for (const Series* series : InTreeOrder()) {
    FindDevice(areas, series->device)->data = SeriesMark(index++);
  }
  return ToValue(areas);
}

Status SensorChart::Write(std::string_view text, Writer& out) const {
  size_t index = 0;
  for (const Series* series : InTreeOrder()) {
    const std::string mark = TRY(json::Encode(SeriesMark(index++)));
    const size_t at = text.find(mark);
    if (at == std::string_view::npos) return Error("the chart's text holds no place for a series");
    TRY(out.Write(text.substr(0, at)));
    TRY(WriteSeries(*series, out));
    text.remove_prefix(at + mark.size());
  }
  return out.Write(text);
}

Status SensorChart::WriteSeries(const Series& series, Writer& out) const {
  const std::string& device = std::get<2>(series.device);
  TRY(out.Write("["));
  bool first = true;
  for (const auto& [index, points] : series.parts) {
    Selection selection = selections_[index];
    selection.where += " AND physical_device_id=? AND id<=?";
    selection.arguments.emplace_back(device);
    selection.arguments.emplace_back(static_cast<int64_t>(selection.newest_id));
    int64_t left = points;
    TRY(VisitRows(sensor_, selection, kAscending, {}, [&](const SensorData& row) -> Status {
      if (left == 0 || !OfRequest(row, request_) || row.physical_device_id != device) return {};
      --left;
      if (!std::exchange(first, false)) TRY(out.Write(","));
      return out.Write(TRY(json::Encode(PointOf(row))));
    }));
  }
  return out.Write("]");
}

Result<SensorChart> QueryChart(const Database& sensor, const HubLabels& labels,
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
  // A series that is not averaged has no bound: its rows are counted now and read again as the
  // reply is written.
  const bool streamed = ascending && !average;

  TreeBuilder tree(shaped, labels, language, ascending, streamed);
  std::vector<Selection> selections;
  int64_t count = 0;
  // A device named again, or a second blank entry, would add the same points once more: a short
  // request could then make a reply of any size.
  std::set<std::string, std::less<>> selected;
  for (const std::string& device : *request.device_ids) {
    if (!selected.insert(TrimSpace(device).empty() ? std::string() : device).second) continue;
    Selection& selection = selections.emplace_back(SelectionOf(request, range, kind, device));
    if (streamed) {
      TRY(VisitRows(sensor, selection, kAscending, {}, [&](const SensorData& row) {
        selection.newest_id = std::max(selection.newest_id, row.id);
        tree.Add(row);
        return Status();
      }));
    } else {
      std::vector<SensorData> rows;
      if (ascending) {
        rows = TRY(MoreThan(sensor, selection, kMaxChartPoints))
                   ? TRY(Averages(sensor, selection, AveragingInterval(range)))
                   : TRY(Rows(sensor, selection, "ORDER BY timestamp"));
      } else {
        rows = TRY(Rows(sensor, selection, "ORDER BY timestamp DESC LIMIT ?", {history}));
      }
      for (const SensorData& row : rows) tree.Add(row);
    }
    count += tree.EndSelection(selections.size() - 1);
  }
  return SensorChart(sensor, std::move(shaped), tree.TakeAreas(), std::move(selections),
                     tree.TakeSeries(), count);
}

}  // namespace velmor::admin

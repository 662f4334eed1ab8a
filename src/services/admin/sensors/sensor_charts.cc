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
constexpr std::string_view kNewestFirst = "ORDER BY timestamp DESC,id DESC LIMIT ?";

Selection SelectionOf(const SqlDialect& dialect, const SensorDataQueryRequest& request,
                      const ChartRange& range, const std::string& kind, const std::string& device) {
  // Kind identifiers are shared by all hubs: the hub, area and layer keep others' rows out of the
  // counts, averages and limits.
  Selection selection{
      .where = "timestamp>=? AND timestamp<=? AND hub_id=? AND area_id=? AND layer_id=?",
      .arguments = {ClampToFourDigitYears(range.from, dialect.TimeZone()),
                    ClampToFourDigitYears(range.to, dialect.TimeZone()), request.hub_id,
                    request.area_id, request.layer_id}};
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

// One row for each interval that holds readings with numbers, stamped with the interval's start.
// A text that is no number ("NaN", "+Inf" of older rows, or any other) takes no part in its
// interval's average, and an interval of such texts alone gives no row, as one without readings.
Result<std::vector<SensorData>> Averages(const Database& sensor, const Selection& selection,
                                         int64_t interval) {
  const SqlDialect& dialect = sensor.Dialect();
  const std::string bucket_of = dialect.TimeBucket("timestamp", interval);
  Cursor cursor = TRY(sensor.Query(
      fmt::format("SELECT {0},avg({1}),hub_id,area_id,layer_id,kind_id,physical_device_id,"
                  "data_type FROM sensor_data WHERE {2} GROUP BY {0} ORDER BY {0}",
                  bucket_of, dialect.NumberOf("data"), selection.where),
      selection.arguments));
  std::vector<SensorData> rows;
  while (TRY(cursor.Next())) {
    const Row row = cursor.Current();
    const auto [bucket, average, hub, area, layer, kind, device, type] =
        row.Get<std::tuple<std::optional<int64_t>, std::optional<double>, std::string, std::string,
                           std::string, std::string, std::string, std::string>>();
    if (!average) continue;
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
    if (std::isfinite(*average)) {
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

  // Takes the rows of a selection in its order: oldest first on an ascending chart, newest first
  // on a history chart.
  void Add(const SensorData& row);

  // Ends the selection `selection`, and gives the points of the device of its last row taken.
  int64_t EndSelection(size_t selection);

  std::vector<AreaResponse> TakeAreas() { return std::move(areas_); }
  std::vector<Series> TakeSeries() { return std::move(series_); }

 private:
  // What one selection gives one device that is streamed.
  struct Taken {
    int64_t points = 0;
    bool door = false;
    std::string newer_data;  // Of the row before, on a history chart: the next newer one.
  };

  void AddPoints(const DeviceKey& key, size_t selection, const Taken& taken);

  const SensorDataQueryRequest& request_;
  const HubLabels& labels_;
  const std::string unit_suffix_;
  const bool ascending_;
  const bool streamed_;

  std::vector<AreaResponse> areas_;
  std::vector<Series> series_;
  std::map<DeviceKey, size_t> series_of_;
  std::map<DeviceKey, int64_t> streamed_points_;  // What each device's series holds so far.

  // Within the selection at hand.
  AreaResponse* area_ = nullptr;
  LayerResponse* layer_ = nullptr;
  DeviceResponse* device_ = nullptr;
  DeviceKey device_key_;
  bool door_kind_ = false;
  std::set<DeviceKey> with_current_;
  std::map<DeviceKey, Taken> taken_;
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
  // A device's current value is its newest row: its last of an ascending selection, its first of
  // a descending one.
  if (ascending_ || with_current_.insert(device_key_).second) {
    device_->current_data = PointOf(row);
    if (door) device_->current_data.d = DoorState(row.data);
  }
  if (!streamed_) {
    device_->data.push_back(PointOf(row));
    return;
  }
  Taken& taken = taken_[device_key_];
  taken.door = door;
  if (!door) {
    ++taken.points;
    return;
  }
  // A door chart shows where the door changed: a reading whose data differs from the next newer
  // one, the newest reading unless it is empty.
  if (row.data != taken.newer_data) ++taken.points;
  taken.newer_data = row.data;
}

void TreeBuilder::AddPoints(const DeviceKey& key, size_t selection, const Taken& taken) {
  // A history chart shows a device the newest rows of the last selection that gave it any; the
  // points of a door chart, like those of an ascending one, add up over the selections.
  const bool replaces = !ascending_ && !taken.door;
  int64_t& points = streamed_points_[key];
  points = replaces ? taken.points : points + taken.points;
  if (taken.points == 0) return;
  const auto [found, added] = series_of_.try_emplace(key, series_.size());
  if (added) series_.push_back({.device = key, .door = taken.door});
  Series& series = series_[found->second];
  if (replaces) series.parts.clear();
  series.parts.emplace_back(selection, taken.points);
}

int64_t TreeBuilder::EndSelection(size_t selection) {
  for (const auto& [key, taken] : taken_) AddPoints(key, selection, taken);
  int64_t count = 0;
  if (device_ != nullptr) {
    count = streamed_ ? streamed_points_[device_key_] : static_cast<int64_t>(device_->data.size());
  }
  area_ = nullptr;
  layer_ = nullptr;
  device_ = nullptr;
  with_current_.clear();
  taken_.clear();
  return count;
}

// A point of a history chart, and what orders it: the chart sorts its points by their texts, and
// points of the same text come in the order of their times and then as they were stored.
struct HistoryPoint {
  DataPoint point;
  Time time;
  uint64_t id = 0;
};

bool Before(const HistoryPoint& left, const HistoryPoint& right) {
  return std::tie(left.point.t, left.time, left.id) < std::tie(right.point.t, right.time, right.id);
}

// The rows of one device that a history chart took from one selection, oldest first.
class DeviceRows {
 public:
  DeviceRows(Cursor cursor, const SensorDataQueryRequest& request, const std::string& device)
      : cursor_(std::move(cursor)), request_(&request), device_(&device) {}

  // The next row, or none after the newest.
  Result<std::optional<SensorData>> Next() {
    while (TRY(cursor_.Next())) {
      SensorData row = cursor_.Current().Get<SensorData>();
      if (OfRequest(row, *request_) && row.physical_device_id == *device_) return row;
    }
    return std::nullopt;
  }

 private:
  Cursor cursor_;
  const SensorDataQueryRequest* request_;
  const std::string* device_;
};

// The points of a device's rows while the local clock keeps one offset: their texts then come in
// the order of their times. On a door chart a row is a point when its data differs from the next
// newer row's, which may lie past the end of the stretch, or, for the newest row, when it is not
// empty.
class StretchPoints {
 public:
  StretchPoints(DeviceRows rows, SensorData first, std::optional<Time> end, bool door)
      : rows_(std::move(rows)), row_(std::move(first)), end_(end), door_(door) {}

  Result<std::optional<HistoryPoint>> Next() {
    while (row_) {
      std::optional<SensorData> newer = TRY(rows_.Next());
      const SensorData row = *std::exchange(row_, std::nullopt);
      const bool changed = row.data != (newer ? std::string_view(newer->data) : "");
      if (newer && (!end_ || newer->timestamp < *end_)) row_ = std::move(newer);
      if (door_ && !changed) continue;
      HistoryPoint point{.point = PointOf(row), .time = row.timestamp, .id = row.id};
      if (door_) point.point.d = DoorState(row.data);
      return point;
    }
    return std::nullopt;
  }

 private:
  DeviceRows rows_;
  std::optional<SensorData> row_;
  std::optional<Time> end_;  // None for the last stretch.
  bool door_;
};

// The points that one selection gives one device on a history chart, in the chart's order. The
// rows are read again from the store, one cursor for each stretch of time between two changes of
// the local clock's offset, and merged by their texts. Two stretches overlap in text only where
// the clock goes back, so that only two or so cursors are open at once.
class HistoryPoints {
 public:
  HistoryPoints(const Database& sensor, const SensorDataQueryRequest& request,
                const Selection& selection, const std::string& device, bool door, int64_t points)
      : sensor_(sensor),
        request_(request),
        selection_(selection),
        device_(device),
        door_(door),
        left_(points) {
    starts_.push_back(selection.oldest_time);
    for (const Time& change :
         Zone::Local().OffsetChanges(selection.oldest_time, selection.newest_time)) {
      starts_.push_back(change);
    }
    // The lowest text of a row in each stretch or any later one.
    lowest_text_.resize(starts_.size());
    for (size_t index = starts_.size(); index-- > 0;) {
      lowest_text_[index] = FormatRfc3339(starts_[index].Local());
      if (index + 1 < starts_.size()) {
        lowest_text_[index] = std::min(lowest_text_[index], lowest_text_[index + 1]);
      }
    }
  }

  // The next point, or none after the last.
  Result<std::optional<HistoryPoint>> Next() {
    if (left_ == 0) return std::nullopt;
    while (next_stretch_ < starts_.size() &&
           (open_.empty() || lowest_text_[next_stretch_] <= Smallest()->point.point.t)) {
      TRY(OpenNextStretch());
    }
    if (open_.empty()) return std::nullopt;
    const auto smallest = Smallest();
    HistoryPoint point = std::move(smallest->point);
    if (std::optional<HistoryPoint> next = TRY(smallest->points.Next())) {
      smallest->point = std::move(*next);
    } else {
      open_.erase(smallest);
    }
    --left_;
    return point;
  }

 private:
  struct Open {
    StretchPoints points;
    HistoryPoint point;  // Its next.
  };

  std::vector<Open>::iterator Smallest() {
    return std::min_element(open_.begin(), open_.end(), [](const Open& left, const Open& right) {
      return Before(left.point, right.point);
    });
  }

  // Opens the cursor of the next stretch that holds rows of the device, if any does.
  Status OpenNextStretch() {
    const size_t stretch = next_stretch_;
    next_stretch_ = starts_.size();
    // The first stretch begins at the oldest row that the selection took, the others each at a
    // change of the offset; each cursor reads on to the newest row.
    Selection selection = selection_;
    selection.where +=
        " AND physical_device_id=? AND id<=? AND (timestamp>? OR (timestamp=? AND id>=?))";
    const Time from = starts_[stretch].Utc();
    selection.arguments.emplace_back(device_);
    selection.arguments.emplace_back(static_cast<int64_t>(selection_.newest_id));
    selection.arguments.emplace_back(from);
    selection.arguments.emplace_back(from);
    selection.arguments.emplace_back(stretch == 0 ? static_cast<int64_t>(selection_.oldest_id) : 0);
    DeviceRows rows(
        TRY(sensor_.Query(fmt::format("SELECT {} FROM sensor_data WHERE {} {}",
                                      ColumnList<SensorData>(), selection.where, kAscending),
                          std::move(selection.arguments))),
        request_, device_);
    std::optional<SensorData> first;
    // A store that keeps the local clock's reading may give rows of the stretch before first.
    do {
      first = TRY(rows.Next());
    } while (first && first->timestamp < from);
    if (!first) return {};
    // The stretches before the first row's own hold none.
    const size_t own = static_cast<size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), first->timestamp) - starts_.begin() - 1);
    next_stretch_ = own + 1;
    const std::optional<Time> end =
        next_stretch_ < starts_.size() ? std::optional(starts_[next_stretch_]) : std::nullopt;
    StretchPoints points(std::move(rows), std::move(*first), end, door_);
    if (std::optional<HistoryPoint> point = TRY(points.Next())) {
      open_.push_back({std::move(points), std::move(*point)});
    }
    return {};
  }

  const Database& sensor_;
  const SensorDataQueryRequest& request_;
  const Selection& selection_;
  const std::string& device_;
  const bool door_;
  int64_t left_;  // Points that the tree counted and are still to come.

  std::vector<Time> starts_;
  std::vector<std::string> lowest_text_;
  size_t next_stretch_ = 0;
  std::vector<Open> open_;
};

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
  if (!IsAscending(request_.chart_type)) return WriteHistory(series, out);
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

Status SensorChart::WriteHistory(const Series& series, Writer& out) const {
  const std::string& device = std::get<2>(series.device);
  // A device that two selections name (itself and a blank entry) has the points of both, sorted
  // together.
  std::vector<HistoryPoints> parts;
  parts.reserve(series.parts.size());
  std::vector<std::optional<HistoryPoint>> next;
  for (const auto& [index, points] : series.parts) {
    parts.emplace_back(sensor_, request_, selections_[index], device, series.door, points);
    next.push_back(TRY(parts.back().Next()));
  }
  TRY(out.Write("["));
  for (bool first = true;; first = false) {
    std::optional<size_t> smallest;
    for (size_t index = 0; index < next.size(); ++index) {
      if (next[index] && (!smallest || Before(*next[index], *next[*smallest]))) smallest = index;
    }
    if (!smallest) break;
    if (!first) TRY(out.Write(","));
    TRY(out.Write(TRY(json::Encode(next[*smallest]->point))));
    next[*smallest] = TRY(parts[*smallest].Next());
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
  // Only averages are bounded: every other series is counted now and read again as the reply is
  // written.
  const bool streamed = !(ascending && average);

  TreeBuilder tree(shaped, labels, language, ascending, streamed);
  std::vector<Selection> selections;
  int64_t count = 0;
  // A device named again, or a second blank entry, would add the same points once more: a short
  // request could then make a reply of any size.
  std::set<std::string, std::less<>> selected;
  for (const std::string& device : *request.device_ids) {
    if (!selected.insert(TrimSpace(device).empty() ? std::string() : device).second) continue;
    Selection& selection =
        selections.emplace_back(SelectionOf(sensor.Dialect(), request, range, kind, device));
    if (!ascending) {
      // The newest rows, newest first; the oldest taken is where they begin when read again.
      TRY(VisitRows(sensor, selection, kNewestFirst, {history}, [&](const SensorData& row) {
        if (selection.newest_id == 0) selection.newest_time = row.timestamp;
        selection.newest_id = std::max(selection.newest_id, row.id);
        selection.oldest_time = row.timestamp;
        selection.oldest_id = row.id;
        tree.Add(row);
        return Status();
      }));
    } else if (streamed) {
      TRY(VisitRows(sensor, selection, kAscending, {}, [&](const SensorData& row) {
        selection.newest_id = std::max(selection.newest_id, row.id);
        tree.Add(row);
        return Status();
      }));
    } else {
      const std::vector<SensorData> rows =
          TRY(MoreThan(sensor, selection, kMaxChartPoints))
              ? TRY(Averages(sensor, selection, AveragingInterval(range)))
              : TRY(Rows(sensor, selection, "ORDER BY timestamp"));
      for (const SensorData& row : rows) tree.Add(row);
    }
    count += tree.EndSelection(selections.size() - 1);
  }
  return SensorChart(sensor, std::move(shaped), tree.TakeAreas(), std::move(selections),
                     tree.TakeSeries(), count);
}

}  // namespace velmor::admin

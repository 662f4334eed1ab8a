// The chart data of the web interface: the readings of some devices of one layer over a range of
// time, long series of kinds that can be averaged thinned into averages over fixed intervals in
// SQL, and shaped into a tree of areas, layers and devices with names, units and a current value.

#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "services/admin/sensors/sensor_labels.h"
#include "services/admin/store/database.h"

namespace velmor::admin {

struct SensorDataQueryRequest {
  std::string hub_id;
  std::string area_id;
  std::string layer_id;
  std::optional<std::vector<std::string>> device_ids;
  std::string from;
  std::string to;
  std::string dynamic_time;
  std::string chart_type;
  int64_t history_data_number = 0;

  static constexpr auto kFields =
      Fields(Field("hubId", &SensorDataQueryRequest::hub_id),
             Field("areaId", &SensorDataQueryRequest::area_id),
             Field("layerId", &SensorDataQueryRequest::layer_id),
             Field("deviceIds", &SensorDataQueryRequest::device_ids),
             Field("from", &SensorDataQueryRequest::from), Field("to", &SensorDataQueryRequest::to),
             Field("dynamicTime", &SensorDataQueryRequest::dynamic_time),
             Field("chartType", &SensorDataQueryRequest::chart_type),
             Field("historyDataNumber", &SensorDataQueryRequest::history_data_number));

  // Fails, naming the key, when a required key is missing or empty.
  Status Validate() const;
};

// The kinds that may be averaged, by a part of their names.
inline constexpr std::string_view kCanAverageKinds[] = {
    "Temperature",  "Humidity", "Pressure", "Barometric", "Optical",
    "Illumination", "Gas",      "Distance", "Sound",      "CO2"};

// The series of more than this many rows are averaged.
inline constexpr int64_t kMaxChartPoints = 500;

// The average of a bucket as charts show it: whole for "int", else the shortest form, or three
// decimals when that has more than two.
std::string FormatAverage(double average, std::string_view data_type);

struct ChartRange {
  Time from;
  Time to;  // Included.
};

// The first interval of the ladder above the 500th part of the range's whole seconds, in seconds.
// The range may span the years 1 to 9999, more than a Duration holds.
int64_t AveragingInterval(const ChartRange& range);

// Where a device lies in a chart's tree: its area, layer and device identifiers.
using ChartDeviceKey = std::tuple<std::string, std::string, std::string>;

// A chart whose tree is made. Averages are short and held in the tree. Every other series may take
// any number of rows, so its points stay in the store: the tree counts them, and Write() reads them
// again, one at a time, as the reply goes out.
class SensorChart {
 public:
  // The points of one device that are left in the store: how many each selection gave it.
  struct Series {
    ChartDeviceKey device;
    std::vector<std::pair<size_t, int64_t>> parts;  // Selection and points, in selection order.
    bool door = false;  // The points are the readings at which the door changed.
  };

  // The conditions of one selection and the rows that the tree took from it: those up to the
  // newest id, and on a history chart, those from the oldest that it took on.
  struct Selection {
    std::string where;
    Arguments arguments;
    uint64_t newest_id = 0;
    Time newest_time;
    Time oldest_time;
    uint64_t oldest_id = 0;
  };

  SensorChart(Database sensor, SensorDataQueryRequest request, std::vector<AreaResponse> areas,
              std::vector<Selection> selections, std::vector<Series> series, int64_t count);

  // The sum of the point counts of the selections.
  int64_t Count() const { return count_; }

  // The areas, null when no row matched. Each series left in the store shows as one point that
  // marks its place.
  Result<Value> Tree() const;

  // Writes `text`, a JSON document that holds Tree() once, to `out`, each series' points read from
  // the store in place of its mark. A failure of the store may come after the first bytes; no more
  // is written then. Only the points of rows that the tree counted are written, so that points,
  // current values and counts agree while readings keep arriving.
  Status Write(std::string_view text, Writer& out) const;

 private:
  std::vector<const Series*> InTreeOrder() const;
  Status WriteSeries(const Series& series, Writer& out) const;
  Status WriteHistory(const Series& series, Writer& out) const;

  Database sensor_;
  SensorDataQueryRequest request_;
  std::vector<AreaResponse> areas_;
  std::vector<Selection> selections_;
  std::vector<Series> series_;
  int64_t count_ = 0;
};

// `language` chooses the unit ("ja", "zh", else English).
Result<SensorChart> QueryChart(const Database& sensor, const HubLabels& labels,
                               const SensorDataQueryRequest& request, const ChartRange& range,
                               std::string_view language);

}  // namespace velmor::admin

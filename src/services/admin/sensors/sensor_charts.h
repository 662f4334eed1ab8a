// The chart data of the web interface: the readings of some devices of one layer over a range of
// time, long series of kinds that can be averaged thinned into averages over fixed intervals in
// SQL, and shaped into a tree of areas, layers and devices with names, units and a current value.

#pragma once

#include <optional>
#include <string>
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

struct ChartData {
  std::optional<std::vector<AreaResponse>> areas;  // None when no row matched.
  int64_t count = 0;
};

// `language` chooses the unit ("ja", "zh", else English).
Result<ChartData> QueryChart(const Database& sensor, const HubLabels& labels,
                             const SensorDataQueryRequest& request, const ChartRange& range,
                             std::string_view language);

}  // namespace velmor::admin

/*
 * Runs charts end to end against a real SQLite file: readings go in through SensorDataModel,
 * QueryChart selects them from the same Database, and the written reply is decoded again so that
 * the tests compare what a client would receive. The fixture holds the store, the labels and a
 * running row id, which lets a test add rows between making a chart and writing it, the order in
 * which a live system receives them. The tests cover averaging, history and door charts, blank and
 * repeated device entries, and failures of the store. Two plain tests at the end check average
 * texts, averaging intervals and calendar ranges without a store.
 */
#include "services/admin/sensors/sensor_charts.h"

#include <gmock/gmock.h>

#include <map>

#include "base/environment_testing.h"
#include "base/file.h"
#include "services/admin/sensors/date_ranges.h"
#include "services/admin/store/sensor_data.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using coordinator::SensorData;
using testing::ElementsAre;
using namespace std::string_view_literals;

// A whole minute in UTC. Readings stored n seconds later thus show n as the seconds of their time,
// and intervals of 5 seconds begin at readings 0, 5, 10 and so on.
const Time kStart = MUST(ParseRfc3339("2024-05-01T00:00:00Z"));

// A chart as the reply carries it.
struct ChartData {
  // Empty when the reply carries null, which is how a chart without a matching row looks; helpers
  // that dereference it need a chart that matched.
  std::optional<std::vector<AreaResponse>> areas;
  // Taken from Count(), not from the decoded points. The two can differ, because the count sums
  // one figure per selection while the points of several devices and selections meet in one tree.
  int64_t count = 0;
};

// Follows the two steps of a reply: the tree is encoded with one mark per stored series, then
// Write() copies that text and puts the points read from the store in place of the marks. Decoding
// the result also proves that the joined text is well-formed JSON.
ChartData Written(const SensorChart& chart) {
  const std::string text = MUST(json::Encode(MUST(chart.Tree())));
  StringWriter out;
  MUST(chart.Write(text, out));
  return {.areas = MUST(json::Decode<std::optional<std::vector<AreaResponse>>>(out.Text())),
          .count = chart.Count()};
}

// Each test gets its own folder, database and labels, so row ids and readings of one test cannot
// reach another.
class SensorChartTest : public testing::Test {
 protected:
  void SetUp() override {
    // The two layers differ in how their series are treated. "Room Temperature" contains
    // "Temperature", one of kCanAverageKinds, so long series of "layer" are averaged; "Door"
    // contains none of those parts, so series of "door" keep their rows however many there are.
    labels_.layer_kinds = {{"layer", "kind"}, {"door", "door-kind"}};
    labels_.kind_names = {{"kind", "Room Temperature"}, {"door-kind", "Door"}};
    labels_.data_types = {{"kind", "double"}, {"door-kind", "int"}};
    // Names are looked up by the identifiers that the readings carry. The unit has one entry per
    // language: a chart asked for in "ja" shows 度, one in "en" °C.
    labels_.others = {{"area", "Kitchen"},
                      {"layer", "Warmth"},
                      {"device", "Stove"},
                      {"kindUnitEnId", "°C"},
                      {"kindUnitJaId", "度"}};
  }

  // `count` readings a second apart from kStart, of `device` in `layer`.
  void Fill(
      int count, std::string hub = "hub", std::string layer = "layer",
      std::function<std::string(int)> data = [](int n) { return std::to_string(n); }) {
    // Starts at 0 in each call, so a second Fill repeats the times from kStart on. The row ids do
    // go on from row_, which tells the later rows apart from earlier ones of the same time.
    int next = 0;
    // The layer must be one of the two that SetUp lists, since both the kind and the data type of
    // the readings follow from it.
    const std::string kind = labels_.layer_kinds[layer];
    // The callback hands over one reading per call and ends the series with nullopt, so a count of
    // 0 stores nothing.
    MUST(model_.Insert([&]() -> Result<std::optional<SensorData>> {
      if (next == count) return std::nullopt;
      const int n = next++;
      return SensorData{.hub_id = hub,
                        .row_id = static_cast<uint64_t>(row_++),
                        .area_id = "area",
                        .layer_id = layer,
                        .kind_id = kind,
                        .timestamp = kStart + std::chrono::seconds(n),
                        .data = data(n),
                        .data_type = labels_.data_types[kind],
                        .physical_device_id = "device"};
    }));
  }

  // Readings of the door layer, each at its time, of its device, with its data.
  void StoreDoorReadings(const std::vector<std::tuple<Time, std::string, std::string>>& readings) {
    // Counts the readings handed over. Row ids follow the order of the vector, so a test that
    // wants the newest reading to have the highest id must list its readings in time order.
    size_t next = 0;
    MUST(model_.Insert([&]() -> Result<std::optional<SensorData>> {
      if (next == readings.size()) return std::nullopt;
      const auto& [time, device, data] = readings[next++];
      return SensorData{.hub_id = "hub",
                        .row_id = static_cast<uint64_t>(row_++),
                        .area_id = "area",
                        .layer_id = "door",
                        .kind_id = "door-kind",
                        .timestamp = time,
                        .data = data,
                        .data_type = "int",
                        .physical_device_id = device};
    }));
  }

  // Completes a request with the fixture's identifiers. Hub and area are overwritten, while layer
  // and devices are filled in just where the test left them out; a device list that is present but
  // holds blanks passes through unchanged. The range includes its end, kStart + span.
  ChartData Chart(SensorDataQueryRequest request, Duration span, std::string language = "en") {
    request.hub_id = "hub";
    request.area_id = "area";
    if (request.layer_id.empty()) request.layer_id = "layer";
    if (!request.device_ids) request.device_ids = std::vector<std::string>{"device"};
    return Written(MUST(QueryChart(sensor_, labels_, request, {kStart, kStart + span}, language)));
  }

  // Each device's current value and points, a point as its time's seconds and its value: "07=1".
  static std::map<std::string, std::pair<std::string, std::vector<std::string>>> Devices(
      const ChartData& chart) {
    // Looks at the first layer of the first area, which is enough as the tests store one area and
    // ask for one layer. The chart must have areas: dereferencing an empty optional is undefined.
    // Points keep the order of the reply, so comparisons also check sorting.
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> devices;
    for (const DeviceResponse& device : *(*(*chart.areas)[0].layers)[0].devices) {
      std::vector<std::string> points;
      // In "2024-05-01T00:00:07Z" the seconds are the two characters from index 17, giving "07".
      // The minute is dropped, so the readings have to lie within one minute to stay
      // distinguishable.
      for (const DataPoint& point : device.data)
        points.push_back(point.t.substr(17, 2) + "=" + point.d);
      devices[device.device_id] = {device.current_data.d, points};
    }
    return devices;
  }

  // The values of the first device alone, in reply order. Use it where the chart holds a single
  // device, and where areas is not empty, as at(0) and the dereferences need a device to be there.
  static std::vector<std::string> Values(const ChartData& chart) {
    std::vector<std::string> values;
    for (const DataPoint& point : (*(*chart.areas)[0].layers)[0].devices->at(0).data) {
      values.push_back(point.d);
    }
    return values;
  }

  // Members are built in this order and destroyed in reverse: the database file needs the folder,
  // and the model needs the database. Moving folder_ below sensor_ would use its path before it
  // exists.
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const Database sensor_ = MUST(OpenSqliteDatabase(folder_.Path("sensor.db")));
  const SensorDataModel model_ = MUST(SensorDataModel::Open(sensor_));
  HubLabels labels_;
  int row_ = 1;
};

TEST_F(SensorChartTest, AveragesLongSeriesOfItsOwnHubAndLayerOnly) {
  Fill(500);
  // Another hub's rows of the same kind neither count nor enter the averages.
  Fill(400, "other-hub", "layer", [](int) { return "1000"; });
  // 500 rows are exactly kMaxChartPoints, and averaging begins above that, so the rows come back
  // as stored. If the other hub's 400 rows were counted, 900 would pass the limit and the count
  // would no longer be 500.
  ChartData chart = Chart({}, std::chrono::seconds(1000), "ja");
  EXPECT_EQ(chart.count, 500);
  const LayerResponse& layer = (*(*chart.areas)[0].layers)[0];
  EXPECT_EQ((*chart.areas)[0].area_name, "Kitchen");
  EXPECT_EQ(layer.unit_text, "度");
  EXPECT_EQ(layer.devices->at(0).current_data.d, "499");

  // A 501st row, a second reading at the start: averages over 5 seconds, the first step of the
  // ladder above 1000/500.
  Fill(1);
  chart = Chart({}, std::chrono::seconds(1000));
  EXPECT_EQ(chart.count, 100);
  const std::vector<std::string> values = Values(chart);
  // The first interval holds 0, 1, 2, 3, 4 and the added 0: 10 / 6 is 1.667 in three decimals. The
  // second holds 5 to 9: 35 / 5 is 7, shown without decimals.
  EXPECT_THAT(std::vector<std::string>(values.begin(), values.begin() + 2),
              ElementsAre("1.667", "7"));
}

TEST_F(SensorChartTest, AveragesOnlyTheNumbersOfAnInterval) {
  // Over 1000 seconds, intervals of 5: in each, two numbers among texts that are none, and a last
  // interval of no numbers at all.
  const std::string mixed[] = {"NaN", "2", "+Inf", "abc", "4"};
  // Each text is no finite number: "1e400" has the form of one but exceeds the range of a double.
  const std::string none[] = {"", "1e400", "-Inf", "NaN", "abc"};
  // 505 rows are past the limit of 500, so the series is averaged. Rows 0 to 499 fill 100
  // intervals, each with 2 and 4 as its numbers, hence the average 3; rows 500 to 504 make up the
  // interval without numbers.
  Fill(505, "hub", "layer", [&](int n) { return n < 500 ? mixed[n % 5] : none[n % 5]; });
  const ChartData chart = Chart({}, std::chrono::seconds(1000));
  // 100 and not 101: an interval without a number yields no point, rather than a zero.
  EXPECT_EQ(chart.count, 100);
  EXPECT_THAT(Values(chart), testing::Each("3"));
  const DeviceResponse& device = (*(*chart.areas)[0].layers)[0].devices->at(0);
  // The current value of an averaged series is its last point, dated at the start of its interval.
  // The last interval with numbers covers seconds 495 to 499.
  EXPECT_EQ(device.current_data.t, FormatRfc3339((kStart + std::chrono::seconds(495)).Local()));
}

TEST_F(SensorChartTest, ShapesHistoryAndDoorCharts) {
  const std::string doors[] = {"0", "0", "1", "1", "0"};
  Fill(5, "hub", "door", [&](int n) { return doors[n]; });
  const ChartData chart =
      Chart({.layer_id = "door", .chart_type = "DOOR", .history_data_number = 5},
            std::chrono::seconds(60));
  // The rows are walked from the newest: 0 at 4 s, 1 at 3 s and 2 s, 0 at 1 s and 0 s. A point is
  // kept where the state differs from the one walked before, so each run is represented by its
  // latest reading, and the points are then put in rising time order.
  EXPECT_THAT(Values(chart), ElementsAre("Close", "Open", "Close"));
  const DeviceResponse& device = (*(*chart.areas)[0].layers)[0].devices->at(0);
  EXPECT_EQ(device.current_data.d, "Close");
  // Open is dated 3 s, the latest reading of its run, and not 2 s, when the door first read 1.
  EXPECT_EQ(device.data[1].t, FormatRfc3339((kStart + std::chrono::seconds(3)).Local()));

  Fill(10);
  // The limit takes the newest three of ten rows, yet they are shown oldest first.
  EXPECT_THAT(
      Values(Chart({.chart_type = "GAUGE", .history_data_number = 3}, std::chrono::seconds(60))),
      ElementsAre("7", "8", "9"));
  // No row matches this device, so the whole tree is null instead of an area with empty lists.
  const ChartData empty =
      Chart({.device_ids = std::vector<std::string>{"none"}}, std::chrono::seconds(60));
  EXPECT_FALSE(empty.areas);
  EXPECT_EQ(empty.count, 0);
}

TEST_F(SensorChartTest, SelectsADeviceNamedTwiceOnce) {
  Fill(3);
  // The second list has two different blank texts, which both stand for all devices and so make
  // one selection. Without merging, the three rows would be selected twice and the count would be
  // 6.
  for (const std::vector<std::string>& devices :
       {std::vector<std::string>{"device", "device"}, std::vector<std::string>{"", " "}}) {
    const ChartData chart = Chart({.device_ids = devices}, std::chrono::seconds(60));
    EXPECT_EQ(chart.count, 3) << devices[0];
    EXPECT_THAT(Values(chart), ElementsAre("0", "1", "2")) << devices[0];
  }
}

TEST_F(SensorChartTest, ABlankEntryGivesEachDeviceItsOwnHistoryAndCurrentValue) {
  int next = 0;
  // The ids are set here and row_ stays at 1, so a Fill added to this test would repeat them.
  MUST(model_.Insert([&]() -> Result<std::optional<SensorData>> {
    if (next == 4) return std::nullopt;
    const int n = next++;
    return SensorData{.hub_id = "hub",
                      .row_id = static_cast<uint64_t>(n + 1),
                      .area_id = "area",
                      .layer_id = "layer",
                      .kind_id = "kind",
                      .timestamp = kStart + std::chrono::seconds(n),
                      .data = std::to_string(n),
                      .data_type = "double",
                      .physical_device_id = n % 2 == 0 ? "device" : "other"};
  }));
  // Checks a chart type that uses the history limit and one that is read as a plain series. The
  // blank entry covers rows of both devices, and the newest row belongs to "other"; "device" must
  // still show its own last value, 2, and not 3.
  for (const std::string_view type : {"GAUGE", "LINE"}) {
    const ChartData chart = Chart({.device_ids = std::vector<std::string>{""},
                                   .chart_type = std::string(type),
                                   .history_data_number = 4},
                                  std::chrono::seconds(60));
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> devices;
    for (const DeviceResponse& device : *(*(*chart.areas)[0].layers)[0].devices) {
      std::vector<std::string> values;
      for (const DataPoint& point : device.data) values.push_back(point.d);
      devices[device.device_id] = {device.current_data.d, values};
    }
    EXPECT_EQ(devices["device"], std::pair(std::string("2"), std::vector<std::string>{"0", "2"}))
        << type;
    EXPECT_EQ(devices["other"], std::pair(std::string("3"), std::vector<std::string>{"1", "3"}))
        << type;
  }
}

TEST_F(SensorChartTest, AnUnaveragedSeriesIsWrittenFromTheRowsItCounted) {
  // Stores readings 0 to count - 1 from kStart on, even ones of "device" and odd ones of "other".
  // A second call gives the same times and data under higher row ids.
  const auto add = [&](int count) {
    int next = 0;
    MUST(model_.Insert([&]() -> Result<std::optional<SensorData>> {
      if (next == count) return std::nullopt;
      const int n = next++;
      return SensorData{.hub_id = "hub",
                        .row_id = static_cast<uint64_t>(row_++),
                        .area_id = "area",
                        .layer_id = "door",
                        .kind_id = "door-kind",
                        .timestamp = kStart + std::chrono::seconds(n),
                        .data = std::to_string(n),
                        .data_type = "int",
                        .physical_device_id = n % 2 == 0 ? "device" : "other"};
    }));
  };
  add(6);
  SensorDataQueryRequest request{.hub_id = "hub",
                                 .area_id = "area",
                                 .layer_id = "door",
                                 .device_ids = std::vector<std::string>{"device", " "},
                                 .chart_type = "LINE"};
  const SensorChart chart = MUST(
      QueryChart(sensor_, labels_, request, {kStart, kStart + std::chrono::seconds(60)}, "en"));
  // Readings stored after the tree was made, at the same times, stay out of the points that it
  // counted.
  add(6);
  // The second six rows match the first in all but their ids, so the range of time cannot keep
  // them out; the newest id that each selection recorded does.
  const ChartData written = Written(chart);
  // Its own selection's points, then the blank entry's; the count is the points of the device of
  // each selection's last row.
  EXPECT_EQ(written.count, 3 + 3);
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> devices;
  for (const DeviceResponse& device : *(*(*written.areas)[0].layers)[0].devices) {
    std::vector<std::string> values;
    for (const DataPoint& point : device.data) values.push_back(point.d);
    devices[device.device_id] = {device.current_data.d, values};
  }
  // "device" is reached by its own entry and by the blank one, so its three points come twice, one
  // selection after the other. "other" is reached by the blank entry alone.
  EXPECT_EQ(devices["device"],
            std::pair(std::string("4"), std::vector<std::string>{"0", "2", "4", "0", "2", "4"}));
  EXPECT_EQ(devices["other"], std::pair(std::string("5"), std::vector<std::string>{"1", "3", "5"}));

  // A store that fails while the points are read leaves no whole document behind.
  MUST(sensor_.Execute("ALTER TABLE sensor_data RENAME TO gone"));
  StringWriter out;
  EXPECT_FALSE(chart.Write(MUST(json::Encode(MUST(chart.Tree()))), out));
  EXPECT_FALSE(json::IsValid(out.Text())) << out.Text();
}

TEST_F(SensorChartTest, AHistoryChartIsWrittenFromTheNewestRowsItCounted) {
  using Points = std::pair<std::string, std::vector<std::string>>;
  const auto store = [&](int from, int to, const std::string& flip) {
    std::vector<std::tuple<Time, std::string, std::string>> readings;
    for (int n = from; n < to; ++n) {
      const std::string_view data = n % 2 == 0 ? "0011"sv : "1001"sv;
      // With flip "1" the digit is stored as it stands, with flip "0" it is inverted. The index n
      // / 2 % 4 steps through the four digits once per pair of readings, so 8 and 9 start again at
      // the first digit.
      const char state = data[n / 2 % 4] == flip[0] ? '1' : '0';
      readings.emplace_back(kStart + std::chrono::seconds(n), n % 2 == 0 ? "device" : "other",
                            std::string(1, state));
    }
    StoreDoorReadings(readings);
  };
  // "device" reads 0 0 1 1 at 0, 2, 4 and 6 s, "other" 1 0 0 1 at 1, 3, 5 and 7 s.
  store(0, 8, "1");
  const struct {
    std::string_view type;
    int64_t count;
    Points device;
    Points other;
  } cases[] = {
      // Named, the device has its own four rows; the blank entry's six newest rows then give each
      // device its own, and the count is that of the device of each selection's oldest row.
      {"GAUGE", 4 + 3, {"1", {"02=0", "04=1", "06=1"}}, {"1", {"03=0", "05=0", "07=1"}}},
      // A door chart shows the changes, newest first as each selection's rows are walked, so that
      // both selections give the device theirs.
      {"DOOR",
       2 + 4,
       {"Open", {"02=Close", "02=Close", "06=Open", "06=Open"}},
       {"Open", {"05=Close", "07=Open"}}},
  };
  for (const auto& [type, count, device, other] : cases) {
    const SensorDataQueryRequest request{.hub_id = "hub",
                                         .area_id = "area",
                                         .layer_id = "door",
                                         .device_ids = std::vector<std::string>{"device", " "},
                                         .chart_type = std::string(type),
                                         .history_data_number = 6};
    const SensorChart chart = MUST(
        QueryChart(sensor_, labels_, request, {kStart, kStart + std::chrono::seconds(60)}, "en"));
    // Readings stored after the tree was made, at the times of the others with their data turned
    // over, and newer ones, stay out of the points that it counted.
    const int stored = row_;
    store(0, 10, "0");
    const ChartData written = Written(chart);
    EXPECT_EQ(written.count, count) << type;
    const auto devices = Devices(written);
    EXPECT_EQ(devices.at("device"), device) << type;
    EXPECT_EQ(devices.at("other"), other) << type;
    MUST(sensor_.Execute("DELETE FROM sensor_data WHERE id>=?", stored));
  }
}

TEST_F(SensorChartTest, AHistoryChartSortsItsPointsByTheirTextsWhereTheClockGoesBack) {
  // Has to live until the end of the test: the times are turned into local texts when the chart is
  // made and written, and the expected order depends on those texts.
  const ScopedLocalZone berlin("Europe/Berlin");
  const auto at = [](std::string_view text) { return MUST(ParseRfc3339(text)); };
  // At 01:00Z the clock goes back from 03:00 to 02:00: the readings at 00:30Z and 01:30Z both
  // read 02:30, one with +02:00 and one with +01:00.
  const Time times[] = {at("2024-10-26T12:00:00Z"), at("2024-10-27T00:30:00Z"),
                        at("2024-10-27T00:50:00Z"), at("2024-10-27T01:10:00Z"),
                        at("2024-10-27T01:30:00Z"), at("2024-10-27T12:00:00Z")};
  std::vector<std::tuple<Time, std::string, std::string>> readings;
  for (size_t n = 0; n < std::size(times); ++n) {
    readings.emplace_back(times[n], "device", n % 2 == 0 ? "1" : "0");
  }
  StoreDoorReadings(readings);
  // Sorting by instant would put 02:10+01:00 (01:10Z) after 02:50+02:00 (00:50Z). As texts,
  // "02:10" comes first, and the two readings of 02:30 are ordered by their offsets, "+01:00"
  // before "+02:00".
  const std::string sorted_by_text[] = {"2024-10-26T14:00:00+02:00", "2024-10-27T02:10:00+01:00",
                                        "2024-10-27T02:30:00+01:00", "2024-10-27T02:30:00+02:00",
                                        "2024-10-27T02:50:00+02:00", "2024-10-27T13:00:00+01:00"};
  const struct {
    std::string_view type;
    int copies;  // Of each point.
    int64_t count;
  } cases[] = {
      // Each point is a change of the door: each selection gives all six, and the count sums the
      // device's points after each.
      {"DOOR", 2, 6 + 12},
      // Only the last selection's points stay, while the count sums both.
      {"GAUGE", 1, 6 + 6},
  };
  for (const auto& [type, copies, count] : cases) {
    // The device named and a blank entry.
    const SensorDataQueryRequest request{.hub_id = "hub",
                                         .area_id = "area",
                                         .layer_id = "door",
                                         .device_ids = std::vector<std::string>{"device", ""},
                                         .chart_type = std::string(type),
                                         .history_data_number = 100};
    // The first and last readings lie exactly on the ends of the range, so both ends must be
    // included for all six to appear. The limit of 100 is above the number of rows and cuts
    // nothing off.
    const ChartData chart = Written(
        MUST(QueryChart(sensor_, labels_, request, {times[0], times[std::size(times) - 1]}, "en")));
    std::vector<std::string> texts;
    for (const DataPoint& point : (*(*chart.areas)[0].layers)[0].devices->at(0).data) {
      texts.push_back(point.t);
    }
    std::vector<std::string> expected;
    for (const std::string& text : sorted_by_text) expected.insert(expected.end(), copies, text);
    EXPECT_EQ(texts, expected) << type;
    EXPECT_EQ(chart.count, count) << type;
  }
}

TEST_F(SensorChartTest, ARangeBeyondTheStoredYearsHoldsTheRowsWithin) {
  Fill(3);
  SensorDataQueryRequest request{.hub_id = "hub",
                                 .area_id = "area",
                                 .layer_id = "layer",
                                 .device_ids = std::vector<std::string>{"device"}};
  // Converted to UTC, the start falls an hour before year 1 and the end in year 10000. Such ends
  // must still compare correctly with the stored times, so that the three rows are found.
  const ChartRange range{MUST(ParseRfc3339("0001-01-01T00:00:00+01:00")),
                         MUST(ParseRfc3339("9999-12-31T23:59:59-12:00"))};
  EXPECT_EQ(Written(MUST(QueryChart(sensor_, labels_, request, range, "en"))).count, 3);
}

TEST(SensorChartFormTest, FormatsAveragesAndChoosesIntervals) {
  // Shortest forms of up to two decimals stay as they are, longer ones get three. For "int" the
  // fraction is cut off towards zero: -7.9 gives -7, not -8.
  const struct {
    double average;
    std::string_view type;
    std::string_view text;
  } averages[] = {{21.5, "double", "21.5"},     {21.25, "double", "21.25"},
                  {21.125, "double", "21.125"}, {1.0 / 3, "double", "0.333"},
                  {20, "double", "20"},         {-7.9, "int", "-7"}};
  for (const auto& [average, type, text] : averages) {
    EXPECT_EQ(FormatAverage(average, type), text) << average;
  }
  const Time start = Time::FromUnix(1'700'000'000);
  // The interval is the first step strictly above seconds / 500: one hour gives 7 and so 10, a day
  // 172 and so 300. Past the ladder's end the quotient itself is used, as with 3,153,600,000 / 500
  // = 6,307,200. A range that runs backwards has a negative quotient and gets the smallest step,
  // 2.
  const struct {
    ChartRange range;
    int64_t interval;
  } intervals[] = {
      {{start, start + std::chrono::hours(1)}, 10},
      {{start, start + std::chrono::hours(24)}, 300},
      {{start, start + std::chrono::hours(24 * 30)}, 7200},
      {{start, start + std::chrono::seconds(1000)}, 5},
      // Only whole seconds count: 999.5 seconds are 999, whose 500th part is 1.
      {{start + std::chrono::milliseconds(500), start + std::chrono::seconds(1000)}, 2},
      {{start, start + std::chrono::hours(24 * 365 * 100)}, 6307200},
      // Beyond the 292 years that a Duration holds, the ladder's end gives way to the range's.
      {{Time(), MUST(ParseRfc3339("9999-12-31T23:59:59Z"))}, 631'075'795},
      {{start, start - std::chrono::hours(1)}, 2},
  };
  for (const auto& [range, interval] : intervals) {
    EXPECT_EQ(AveragingInterval(range), interval) << range.from << " " << range.to;
  }
}

TEST(DateRangeTest, WeeksEndOnSundayAndMonthsRollOver) {
  const auto at = [](std::string_view text) { return MUST(ParseRfc3339(text)); };
  // At +09:00 this is Sunday afternoon. Weeks run from Monday to Sunday, so its week began six
  // days earlier, and the borders of days are those of the time's own offset, not of UTC.
  const Time sunday = at("2024-05-05T15:00:00+09:00");
  EXPECT_EQ(ThisWeekStart(sunday), at("2024-04-29T00:00:00+09:00"));
  EXPECT_EQ(ThisWeekEnd(sunday), at("2024-05-05T23:59:59.999999999+09:00"));
  EXPECT_EQ(PreviousWeekStart(sunday), at("2024-04-22T00:00:00+09:00"));
  EXPECT_EQ(ThisWeekStart(at("2024-05-06T01:00:00Z")), at("2024-05-06T00:00:00Z"));
  // The end of a month is a whole second, unlike the end of a week or of yesterday, which reach
  // the last nanosecond.
  EXPECT_EQ(ThisMonthEnd(sunday), at("2024-05-31T23:59:59+09:00"));
  EXPECT_EQ(PreviousMonthStart(at("2024-01-10T00:00:00Z")), at("2023-12-01T00:00:00Z"));
  // Three months before 31 May is "31 February", which rolls over into March: by three days where
  // February has 28, and by two in a leap year.
  EXPECT_EQ(LastSomeMonths(at("2023-05-31T10:00:00Z"), 3), at("2023-03-03T10:00:00Z"));
  EXPECT_EQ(LastSomeMonths(at("2024-05-31T10:00:00Z"), 3), at("2024-03-02T10:00:00Z"));
  EXPECT_EQ(DynamicRange("yesterday", sunday).second, at("2024-05-04T23:59:59.999999999+09:00"));
  // A name that is not known falls back to a range starting at the beginning of the current day,
  // with no error.
  EXPECT_EQ(DynamicRange("anything", sunday).first, at("2024-05-05T00:00:00+09:00"));
}

}  // namespace
}  // namespace velmor::admin

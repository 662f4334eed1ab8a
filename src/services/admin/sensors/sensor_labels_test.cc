#include "services/admin/sensors/sensor_labels.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>

#include "base/file.h"
#include "platform/installation/paths.h"
#include "services/admin/store/sensor_data.h"
#include "services/admin/store/sqlite_database.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::ElementsAre;

class SensorLabelsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(EnsureTable(primary_, SensorDataLabelTable()));
    ASSERT_OK(EnsureTable(primary_, SensorLayoutTable()));
  }

  std::string LabelOf(std::string_view hub, std::string_view id_name, std::string_view id) {
    return MUST(primary_.One<std::string>(
        "SELECT label FROM sensor_data_labels WHERE hub_id=? AND id_name=? AND id=?", hub, id_name,
        id));
  }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const Database primary_ = MUST(OpenSqliteDatabase(folder_.Path("primary.db")));
  const Database sensor_ = MUST(OpenSqliteDatabase(folder_.Path("sensor.db")));
  const SensorDataModel model_ = MUST(SensorDataModel::Open(sensor_));
};

TEST_F(SensorLabelsTest, UploadsKeepNamesAndLayoutRowsOnceAndMovedLayersInBoth) {
  LabelUpload upload{
      .hub_id = "hub",
      .area_ids = {{"a1", "Kitchen"}, {"a2", "Hall"}},
      .layer_ids = {{"l1", "Warmth"}},
      .physical_device_ids = {{"d1", "Stove"}},
      .kind_ids = {{"k1", "Temperature"}},
      .data_types = {{"k1", "double"}},
      .areas = {
          {.id = "a1",
           .layers = {{.id = "l1", .kind_id = "k1", .virtual_devices = {{.device_id = "d1"}}}}}}};
  ASSERT_OK(StoreLabelUpload(primary_, upload));
  ASSERT_OK(StoreLabelUpload(primary_, upload));
  EXPECT_EQ(MUST(primary_.One<int64_t>("SELECT count(*) FROM sensor_layouts")), 3);

  // A new name replaces the old, an empty one keeps it; the layer moves to the hall.
  upload.area_ids = {{"a1", ""}, {"a2", "Hallway"}};
  upload.areas[0].id = "a2";
  ASSERT_OK(StoreLabelUpload(primary_, upload));
  EXPECT_EQ(LabelOf("hub", "AreaId", "a1"), "Kitchen");
  EXPECT_EQ(LabelOf("hub", "AreaId", "a2"), "Hallway");
  // A kind's name and its data type share its identifier.
  EXPECT_EQ(LabelOf("", "KindId", "k1"), "Temperature");
  EXPECT_EQ(LabelOf("", "DataType", "k1"), "double");

  const std::vector<AreaResponse> areas = MUST(AreaLayersOf(primary_, sensor_, "hub"));
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].area_name, "Hallway");
  for (const AreaResponse& area : areas) {
    ASSERT_TRUE(area.layers) << area.area_name;
    const LayerResponse& layer = area.layers->at(0);
    EXPECT_EQ(layer.kind_name, "Temperature");
    EXPECT_EQ(layer.data_type, "double");
    EXPECT_EQ(layer.devices->at(0).device_name, "Stove");
  }
  EXPECT_TRUE(MUST(AreaLayersOf(primary_, sensor_, "other")).empty());
}

TEST_F(SensorLabelsTest, ALayerWithoutAKindTakesItFromItsReadingsAndKeepsIt) {
  ASSERT_OK(StoreLabelUpload(primary_, {.hub_id = "hub",
                                        .area_ids = {{"a1", "Kitchen"}},
                                        .layer_ids = {{"l1", "Warmth"}},
                                        .areas = {{.id = "a1", .layers = {{.id = "l1"}}}}}));
  size_t given = 0;
  ASSERT_OK(model_.Insert([&]() -> Result<std::optional<coordinator::SensorData>> {
    if (given++ > 0) return std::nullopt;
    return coordinator::SensorData{
        .hub_id = "hub", .row_id = 1, .layer_id = "l1", .kind_id = "k9", .data_type = "int"};
  }));
  const auto layer = [&] { return MUST(AreaLayersOf(primary_, sensor_, "hub"))[0].layers->at(0); };
  EXPECT_EQ(layer().kind_id, "k9");
  EXPECT_EQ(layer().data_type, "int");
  EXPECT_EQ(MUST(LoadHubLabels(primary_, "hub")).layer_kinds.at("l1"), "k9");
  EXPECT_EQ(LabelOf("", "DataType", "k9"), "int");
}

TEST_F(SensorLabelsTest, UnitsComeFromTheWorkingCopyMadeFromTheShippedFile) {
  const std::string shipped = folder_.Path("shipped.json");
  const std::string working = folder_.Path("db/datakind.json");
  ASSERT_OK(WriteFile(shipped, R"({"k1": ["T", "°C", "", "摄氏度"], "k2": ["name only"]})"));
  ASSERT_OK(LoadDataKindUnit(primary_, working, shipped));
  EXPECT_TRUE(PathExists(working));
  EXPECT_THAT(MUST(primary_.All<std::tuple<std::string, std::string>>(
                  "SELECT id,label FROM sensor_data_labels WHERE id_name='UnitId' ORDER BY id")),
              ElementsAre(std::tuple{"k1UnitEnId", "°C"}, std::tuple{"k1UnitJaId", "°C"},
                          std::tuple{"k1UnitZhId", "摄氏度"}));
  // The working copy is read from now on, and a bad one stops the start.
  ASSERT_OK(WriteFile(working, "{"));
  EXPECT_FALSE(LoadDataKindUnit(primary_, working, shipped));
  EXPECT_FALSE(LoadDataKindUnit(primary_, folder_.Path("none.json"), folder_.Path("gone.json")));
  // The working copy lies with the databases, in the hub account's home, where it can be of any
  // size: one past the bound is refused before it is read.
  {
    File large = MUST(File::Create(working));
    ASSERT_OK(large.Truncate(installation::kLargestSharedSettingsFile + 1));
  }
  EXPECT_TRUE(LoadDataKindUnit(primary_, working, shipped).Is(kErrTooLarge));
}

// The working copy is written whole or not at all: a first start cut off while writing it, as by a
// full disk, leaves none behind that every later start would fail to read.
TEST_F(SensorLabelsTest, AWorkingCopyCutOffPartWayIsNotLeftForTheNextStart) {
  std::string units = "{";
  for (int kind = 0; kind < 400; ++kind) {
    units += fmt::format(R"({}"kind-{}": ["", "unit", "", ""])", kind == 0 ? "" : ",", kind);
  }
  units += "}";
  const std::string shipped = folder_.Path("shipped.json");
  const std::string working = folder_.Path("db/datakind.json");
  ASSERT_OK(WriteFile(shipped, units));
  ASSERT_GT(units.size(), 8192u);
  {
    // Files may grow to 4 KiB here, and a write beyond fails instead of ending the process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Status cut = LoadDataKindUnit(primary_, working, shipped);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(cut);
  }
  ASSERT_OK(LoadDataKindUnit(primary_, working, shipped));
  EXPECT_EQ(MUST(ReadFile(working)), units);
  EXPECT_EQ(LabelOf("", "UnitId", "kind-399UnitZhId"), "unit");
}

}  // namespace
}  // namespace velmor::admin

/*
 * Gives the trigger tests valid records, trigger files and a started manager, so that a test
 * states only what differs from the defaults. Files go below the installation's data folder,
 * Start() points a manager at them, and its effects come back through the captured log and the
 * recorded actions.
 */
#include "automation/triggers/manager_testing.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"

namespace velmor::triggers {

Value TestReading::Record() const {
  return Object{{"AreaId", "area"},
                {"LayerId", layer},
                {"KindId", "kind"},
                {"VirtualDeviceId", "binding"},
                {"PhysicalDeviceId", device},
                {"Timestamp", timestamp},
                {"DataId", "id"},
                {"DataType", type},
                {"Data", data}};
}

// A failed ASSERT_OK leaves only this function: the calling test goes on, with the failure
// recorded.
void ManagerFixture::WriteData(std::string_view name, std::string_view content) {
  const std::string path = installation::DataPath(name);
  ASSERT_OK(MakeFolders(FolderName(path)));
  ASSERT_OK(WriteFile(path, content));
}

// `members` follows a comma, so it must hold at least one member and no comma at its start.
void ManagerFixture::WriteTrigger(std::string_view subfolder, std::string_view members) {
  WriteData(JoinPath("kindrel/triggers", subfolder, "t.json"),
            fmt::format(R"({{"Name":"t","Action":"act",{}}})", members));
}

void ManagerFixture::Start(RequestLimits limits, Duration longest_evaluation) {
  // The old manager is gone before the new one starts on the same store file.
  manager_.reset();
  manager_ = MUST(Manager::Start(Context(), {.logger = log_.GetLogger(),
                                             .source_folder = installation::TriggerSourceFolder(),
                                             .store_file = installation::ReadingStoreFile(),
                                             .transport = actions_.GetTransport(),
                                             .limits = limits,
                                             .clock = &clock_,
                                             .longest_evaluation = longest_evaluation}));
}

bool ManagerFixture::Fires(const TestReading& reading) {
  const int before = CountInLog("trigger starting");
  EXPECT_OK(manager_->PostEvent(reading.Record()));
  // A reading has been evaluated by the time that the next is committed.
  EXPECT_OK(manager_->PostEvent(TestReading{.layer = "unwatched"}.Record()));
  // A trigger that watches the layer "unwatched" could be counted here too.
  return CountInLog("trigger starting") > before;
}

int ManagerFixture::CountInLog(std::string_view part) const {
  return static_cast<int>(std::ranges::count_if(
      log_.Lines(), [&](const std::string& line) { return Contains(line, part); }));
}

// IsOne("A") gives
// {"LayerId":"A","Comparator":"int","int":{"Type":"Equal","Value":1},"DeviceIDs":[]}. As in
// WriteTrigger(), `members` must not be empty.
std::string IsOne(std::string_view layer, std::string_view members) {
  return fmt::format(
      R"({{"LayerId":"{}","Comparator":"int","int":{{"Type":"Equal","Value":1}},{}}})", layer,
      members);
}

}  // namespace velmor::triggers

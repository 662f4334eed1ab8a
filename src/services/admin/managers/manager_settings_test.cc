#include "services/admin/managers/manager_settings.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

Value ReadJson(const std::string& path) { return MUST(json::Parse(MUST(ReadFile(path)))); }

class ManagerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(FolderName(WcmConfFilepath())));
    ASSERT_OK(MakeFolders(FolderName(BleConfFilepath())));
    ASSERT_OK(WriteFile(WcmConfFilepath(),
                        "\xEF\xBB\xBF"
                        R"({"ServerId":"hub-7",
      "FileSystemBrowsing":{"FullAccess":true,"Extra":[1,2]},
      "Notification":{"Port":25},"Future":{"Deep":{"x":1.5}},
      "Coordinator":{"Host":"","Password":"","Kept":true}})"));
    modes_ = MUST(ServiceModes::Make("", "6.2.4", {}, false));
  }

  ExternalAuthSwitch Recording() {
    return [this](bool on) -> Status {
      switches_.push_back(on);
      return {};
    };
  }

  const installation::TestInstallation installation_;
  std::unique_ptr<ServiceModes> modes_;
  std::vector<bool> switches_;
};

TEST_F(ManagerSettingsTest, TheHubIdentifierAndTheKeysOfTheControlManagerStay) {
  EXPECT_EQ(MUST(GetHubIDFromWCMConf()), "hub-7");
  WCMConf conf = MUST(WCMConf::Load());
  conf.SetHubID("hub-8");
  ASSERT_OK(conf.Save());

  const std::string text = MUST(ReadFile(WcmConfFilepath()));
  EXPECT_THAT(text, ::testing::HasSubstr("{\n \"Coordinator\": {\n  \"Host\": \"\""));
  const Value saved = MUST(json::Parse(text));
  EXPECT_EQ(saved["ServerId"], Value("hub-8"));
  EXPECT_EQ(saved["FileSystemBrowsing"], MUST(json::Parse(R"({"FullAccess":true,"Extra":[1,2]})")));
  EXPECT_EQ(json::Encode(saved["Notification"]).value_or(""), R"({"Port":25})");
  EXPECT_EQ(saved["Future"]["Deep"]["x"], Value(1.5));
  EXPECT_EQ(saved["Coordinator"]["Kept"], Value(true));
  EXPECT_EQ(MUST(Stat(WcmConfFilepath())).mode, kFileMode);

  ASSERT_OK(WriteFile(WcmConfFilepath(), R"({"ServerId":""})"));
  EXPECT_EQ(ErrorText(GetHubIDFromWCMConf()), "missing ServerID (HubID)");
  ASSERT_OK(Remove(WcmConfFilepath()));
  EXPECT_TRUE(GetHubIDFromWCMConf().Is(kErrNotFound));
}

// A restore gives the hub its identifier back while the hub is linked to a main coordinator,
// each through a record of its own read before either was saved: both changes stay.
TEST_F(ManagerSettingsTest, TwoChangesAtOnceEachKeepTheOther) {
  WCMConf restore = MUST(WCMConf::Load());
  WCMConf link = MUST(WCMConf::Load());
  restore.SetHubID("hub-8");
  ASSERT_OK(restore.Save());
  ASSERT_OK(link.UpdateRegisteredCoordinator("main.example", "s3cret", *modes_, Recording()));
  WCMConf read = MUST(WCMConf::Load());
  EXPECT_EQ(read.HubID(), "hub-8");
  EXPECT_EQ(read.MainCoordinator(), "https://main.example/");

  // And the other way round: the unlinking keeps the identifier that came meanwhile.
  restore.SetHubID("hub-9");
  ASSERT_OK(restore.Save());
  ASSERT_OK(read.ClearRegisteredCoordinator(*modes_, Recording()));
  read = MUST(WCMConf::Load());
  EXPECT_EQ(read.HubID(), "hub-9");
  EXPECT_EQ(read.MainCoordinator(), "");
}

TEST_F(ManagerSettingsTest, LinkingAndUnlinkingAMainCoordinator) {
  WCMConf conf = MUST(WCMConf::Load());
  const std::string before = MUST(ReadFile(WcmConfFilepath()));
  EXPECT_EQ(ErrorText(conf.UpdateRegisteredCoordinator("main.example", "", *modes_, Recording())),
            "password missing");
  EXPECT_EQ(MUST(ReadFile(WcmConfFilepath())), before);
  EXPECT_TRUE(switches_.empty());

  ASSERT_OK(conf.UpdateRegisteredCoordinator("main.example", "s3cret", *modes_, Recording()));
  const WCMConf linked = MUST(WCMConf::Load());
  EXPECT_EQ(linked.MainCoordinator(), "https://main.example/");
  EXPECT_EQ(MUST(linked.DecryptPassword()), "s3cret");
  EXPECT_THAT(MUST(ReadFile(WcmConfFilepath())), ::testing::Not(::testing::HasSubstr("s3cret")));
  EXPECT_EQ(modes_->MainCoordinator(), "main.example");

  ASSERT_OK(conf.ClearRegisteredCoordinator(*modes_, Recording()));
  EXPECT_EQ(ReadJson(WcmConfFilepath())["Coordinator"],
            MUST(json::Parse(R"({"Host":"","Password":"","Kept":true})")));
  EXPECT_EQ(modes_->MainCoordinator(), "");
  EXPECT_THAT(switches_, ::testing::ElementsAre(true, false));

  // A save that fails stops before the service's own setting changes.
  ASSERT_OK(Remove(WcmConfFilepath()));
  ASSERT_OK(MakeFolders(WcmConfFilepath()));
  EXPECT_FALSE(conf.UpdateRegisteredCoordinator("other.example", "pw", *modes_, Recording()));
  EXPECT_EQ(modes_->MainCoordinator(), "");
  EXPECT_EQ(switches_.size(), 2u);
}

TEST_F(ManagerSettingsTest, TheBluetoothScanSwitchKeepsTheManagersOtherKeys) {
  const std::string path = BleConfFilepath();
  EXPECT_FALSE(ReadBLEConfFile());
  // A missing file counts as off: switching off leaves it missing, switching on makes it.
  EXPECT_FALSE(MUST(SetBLEAdvertise(false)));
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(MUST(SetBLEAdvertise(true)));
  EXPECT_EQ(MUST(ReadFile(path)), "{\n \"ContinuousScanEnabled\": true\n}");
  EXPECT_TRUE(MUST(ReadBLEConfFile()));

  ASSERT_OK(WriteFile(path, R"({"ContinuousScanEnabled":true,"ScanInterval":30,"Filters":["a"]})"));
  EXPECT_FALSE(MUST(SetBLEAdvertise(true)));
  EXPECT_EQ(MUST(ReadFile(path)),
            R"({"ContinuousScanEnabled":true,"ScanInterval":30,"Filters":["a"]})");
  EXPECT_TRUE(MUST(SetBLEAdvertise(false)));
  EXPECT_EQ(
      ReadJson(path),
      MUST(json::Parse(R"({"ContinuousScanEnabled":false,"ScanInterval":30,"Filters":["a"]})")));
}

// A file of another manager that is there but does not read as an object is that manager's still:
// nothing writes over it.
TEST_F(ManagerSettingsTest, AFileThatDoesNotReadIsLeftAsItIs) {
  const std::string ble = BleConfFilepath();
  WCMConf conf = MUST(WCMConf::Load());
  for (const std::string_view content : {"not json", "[1]", "{\"ContinuousScanEnabled\": tru"}) {
    ASSERT_OK(WriteFile(ble, content));
    EXPECT_FALSE(ReadBLEConfFile()) << content;
    EXPECT_FALSE(SetBLEAdvertise(true)) << content;
    EXPECT_EQ(MUST(ReadFile(ble)), content);

    ASSERT_OK(WriteFile(WcmConfFilepath(), content));
    EXPECT_FALSE(conf.Save()) << content;
    EXPECT_EQ(MUST(ReadFile(WcmConfFilepath())), content);
  }
  // One that cannot be read at all, such as a folder in its place.
  ASSERT_OK(Remove(ble));
  ASSERT_OK(MakeFolders(ble));
  EXPECT_FALSE(SetBLEAdvertise(true));
  EXPECT_TRUE(FolderExists(ble));
}

// The managers write these folders too: a pipe at a file's name holds no change, and a link there
// leads no read or write to the file that it names.
TEST_F(ManagerSettingsTest, NeitherAPipeNorALinkAtAManagersFileIsReadOrWritten) {
  WCMConf conf = MUST(WCMConf::Load());
  const std::string outside = installation_.Root() + "/outside.json";
  const std::string kept = R"({"ContinuousScanEnabled":false,"ServerId":"outside"})";
  ASSERT_OK(WriteFile(outside, kept));
  const struct {
    std::string path;
    std::function<bool()> read, change;
  } files[] = {
      {BleConfFilepath(), [] { return static_cast<bool>(ReadBLEConfFile()); },
       [] { return static_cast<bool>(SetBLEAdvertise(true)); }},
      {WcmConfFilepath(), [] { return static_cast<bool>(WCMConf::Load()); },
       [&conf] { return static_cast<bool>(conf.Save()); }},
  };
  for (const auto& [path, read, change] : files) {
    ASSERT_OK(RemoveAll(path));
    ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
    EXPECT_FALSE(read()) << path;
    EXPECT_FALSE(change()) << path;
    EXPECT_EQ(MUST(ReadFile(outside)), kept);

    ASSERT_OK(Remove(path));
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(read()) << path;
    EXPECT_FALSE(change()) << path;
  }
}

}  // namespace
}  // namespace velmor::admin

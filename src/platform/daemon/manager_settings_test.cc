#include "platform/daemon/manager_settings.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor {
namespace {

struct SampleSettings {
  int port = 1;

  static constexpr auto kFields = Fields(Field("Port", &SampleSettings::port));
};

// Another program may write a manager's configuration folder, as the administration service writes
// the Bluetooth manager's: a pipe there must not hold the manager's start, nor a link lead it to
// another file. Both count as a file that cannot be read.
TEST(ManagerSettingsTest, OnlyARegularFileIsReadOverTheDefaults) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("outside.json"), R"({"Port": 3})"));
  ASSERT_OK(WriteFile(folder.Path("plain.json"), R"({"Port": 2})"));
  ASSERT_EQ(symlink(folder.Path("outside.json").c_str(), folder.Path("link.json").c_str()), 0);
  ASSERT_EQ(mkfifo(folder.Path("pipe.json").c_str(), 0600), 0);

  const struct {
    std::string_view name;
    int port;
  } cases[] = {{"plain.json", 2}, {"link.json", 1}, {"pipe.json", 1}, {"missing.json", 1}};
  for (const auto& [name, port] : cases) {
    SampleSettings settings;
    LoadManagerSettings(folder.Path(name), settings);
    EXPECT_EQ(settings.port, port) << name;
  }
}

}  // namespace
}  // namespace velmor

#include "services/admin/certificates/external_auth.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/file.h"
#include "base/file_change.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/certificates/client_certificates.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

// The control manager writes its folder too: a pipe at its file's name holds no switch, and a link
// there leads no read or write to the file that it names.
TEST(ExternalAuthTest, NeitherAPipeNorALinkAtTheControlManagersFileIsReadOrWritten) {
  const installation::TestInstallation installation;
  const std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  ASSERT_OK(MakeFolders(FolderName(MarbeckConfFile())));
  ASSERT_OK(MakeFolders(FolderName(CoordConfFile())));
  const std::string outside = installation.Root() + "/outside.json";
  const std::string kept = R"({"Auth":{"UseExternalAuth":true}})";
  ASSERT_OK(WriteFile(outside, kept));

  ASSERT_EQ(symlink(outside.c_str(), MarbeckConfFile().c_str()), 0);
  EXPECT_FALSE(GetExternalAuth());
  EXPECT_FALSE(SetExternalAuth(false, *modes));
  EXPECT_EQ(MUST(ReadFile(outside)), kept);

  ASSERT_OK(Remove(MarbeckConfFile()));
  ASSERT_EQ(mkfifo(MarbeckConfFile().c_str(), 0600), 0);
  EXPECT_FALSE(GetExternalAuth());
  EXPECT_FALSE(SetExternalAuth(true, *modes));
}

TEST(ExternalAuthTest, TheSwitchKeepsTheRestOfTheDocumentAndReachesBothFiles) {
  const installation::TestInstallation installation;
  const std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  ASSERT_OK(MakeFolders(FolderName(MarbeckConfFile())));
  ASSERT_OK(MakeFolders(FolderName(CoordConfFile())));
  EXPECT_FALSE(MUST(GetExternalAuth()));

  ASSERT_OK(
      WriteFile(MarbeckConfFile(), R"({"Port":29442,"Client":{"UseClientCertificates":true}})"));
  ASSERT_OK(SetExternalAuth(true, *modes));
  EXPECT_TRUE(MUST(GetExternalAuth()));
  EXPECT_TRUE(modes->UseCoordinatorAuth());
  const std::string written = MUST(ReadFile(MarbeckConfFile()));
  EXPECT_EQ(written,
            "{\n    \"Auth\": {\n        \"UseExternalAuth\": true\n    },\n    \"Client\": {\n"
            "        \"UseClientCertificates\": true\n    },\n    \"Port\": 29442\n}");
  EXPECT_EQ(MUST(ReadFile(CoordConfFile())), written);
  EXPECT_EQ(MUST(Stat(CoordConfFile())).mode, 0664u);

  // The service's own copy keeps the ports that it listens on.
  ASSERT_OK(WriteFile(CoordConfFile(), R"({"httpPort":8080,"httpsPort":0,"Auth":{}})"));
  ASSERT_OK(SetExternalAuth(true, *modes));
  const Value copy = MUST(json::Parse(MUST(ReadFile(CoordConfFile()))));
  EXPECT_EQ(copy["httpPort"], Value(8080.0));
  EXPECT_EQ(copy["httpsPort"], Value(0.0));
  EXPECT_EQ(copy["Client"], MUST(json::Parse(MUST(ReadFile(MarbeckConfFile()))))["Client"]);

  // A document that does not parse is not overwritten, but the service's flag follows.
  ASSERT_OK(WriteFile(MarbeckConfFile(), "{"));
  EXPECT_FALSE(SetExternalAuth(false, *modes));
  EXPECT_FALSE(modes->UseCoordinatorAuth());
  EXPECT_EQ(MUST(ReadFile(MarbeckConfFile())), "{");
}

// The control manager takes the names in any letter case, a later spelling in the file counting.
TEST(ExternalAuthTest, TheFlagIsReadAndSetInEverySpellingTheFileHas) {
  const installation::TestInstallation installation;
  const std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  ASSERT_OK(MakeFolders(FolderName(MarbeckConfFile())));
  ASSERT_OK(MakeFolders(FolderName(CoordConfFile())));
  const struct {
    std::string_view document;
    bool on;
  } documents[] = {
      {R"({"auth": {"useexternalauth": true}})", true},
      {R"({"auth": {"UseExternalAuth": false}, "Auth": {"useExternalAuth": true}})", true},
      {R"({"Auth": {"UseExternalAuth": true}, "AUTH": {"USEEXTERNALAUTH": false}})", false},
      {R"({"Auth": {"UseExternalAuth": true}, "auth": {"Other": 1}})", true},
  };
  for (const auto& [document, on] : documents) {
    ASSERT_OK(WriteFile(MarbeckConfFile(), document));
    EXPECT_EQ(MUST(GetExternalAuth()), on) << document;
    ASSERT_OK(SetExternalAuth(!on, *modes));
    EXPECT_EQ(MUST(GetExternalAuth()), !on) << document;
    // No section or flag is added beside those the file spells its own way.
    const Value written = MUST(json::Parse(MUST(ReadFile(MarbeckConfFile()))));
    for (const auto& [name, section] : written.Members()) {
      for (const auto& [key, flag] : section.Members()) {
        if (key == "Other") continue;
        EXPECT_EQ(flag, Value(!on)) << document << " " << name << " " << key;
      }
    }
    EXPECT_EQ(written.Members().size(), MUST(json::Parse(document)).Members().size()) << document;
  }
}

// Switching external authentication and the client certificates at once loses neither.
TEST(ExternalAuthTest, SwitchesAtOnceAreAllKept) {
  const installation::TestInstallation installation;
  const std::unique_ptr<ServiceModes> modes = MUST(ServiceModes::Make("", "6.2.1", {}, false));
  ASSERT_OK(MakeFolders(FolderName(MarbeckConfFile())));
  ASSERT_OK(MakeFolders(FolderName(CoordConfFile())));
  for (int round = 0; round < 20; ++round) {
    const bool on = round % 2 == 0;
    {
      std::jthread authentication([&] { ASSERT_OK(SetExternalAuth(on, *modes)); });
      std::jthread certificates([&] { ASSERT_OK(SetClientCert(on)); });
    }
    ASSERT_EQ(MUST(GetExternalAuth()), on) << round;
    ASSERT_EQ(MUST(TestClientCertEnabled()), on) << round;
    EXPECT_EQ(MUST(ReadFile(CoordConfFile())), MUST(ReadFile(MarbeckConfFile()))) << round;
  }
}

// The copy is written after the document, and is what the document holds by then: a switch that
// waited for the copy must not write back the document as it left it, undoing in the copy a switch
// made meanwhile by this service or by the control manager.
TEST(ExternalAuthTest, TheCopyFollowsWhatTheDocumentHoldsWhenItIsWritten) {
  const installation::TestInstallation installation;
  ASSERT_OK(MakeFolders(FolderName(MarbeckConfFile())));
  ASSERT_OK(MakeFolders(FolderName(CoordConfFile())));
  std::optional<KeyedLocks::Held> copy = MUST(HoldFile(Context(), CoordConfFile()));
  std::jthread certificates([] { ASSERT_OK(SetClientCert(true)); });
  while (!TestClientCertEnabled().value_or(false)) std::this_thread::yield();
  // Meanwhile the control manager switches external authentication in its document.
  const Value document = MUST(json::Parse(MUST(ReadFile(MarbeckConfFile()))));
  Value changed = document;
  changed.Set("Auth", MUST(json::Parse(R"({"UseExternalAuth":true})")));
  ASSERT_OK(WriteFile(MarbeckConfFile(), MUST(json::Encode(changed, {.indent = "    "}))));
  copy.reset();
  certificates.join();
  EXPECT_EQ(MUST(ReadFile(CoordConfFile())), MUST(ReadFile(MarbeckConfFile())));
}

}  // namespace
}  // namespace velmor::admin

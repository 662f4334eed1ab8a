#include "services/admin/store/settings_record.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(HostPasswordTest, BelowAMovedRootOnlyAStandInBelowItIsAsked) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  const ScopedEnvironment moved("LOOMIX_ROOT", root.Path());
  const std::string bin = root.Path("usr/bin");
  const ScopedEnvironment path("PATH", fmt::format("/usr/bin:/bin:{}", bin));

  // Without a stand-in the host is left alone, and that is no failure.
  EXPECT_OK(SetHostPassword("first secret"));

  ASSERT_OK(MakeFolders(bin));
  const std::string record = root.Path("record");
  ASSERT_OK(WriteFile(JoinPath(bin, "nsenter"), fmt::format("#!/bin/sh\nPATH=/usr/bin:/bin\n"
                                                            "echo \"$*\" > '{}'; cat >> '{}'\n",
                                                            record, record)));
  ASSERT_OK(SetMode(JoinPath(bin, "nsenter"), 0755));
  EXPECT_OK(SetHostPassword("new secret"));
  EXPECT_EQ(MUST(ReadFile(record)), "-t 1 -m passwd velmor\nnew secret\nnew secret\n");

  ASSERT_OK(
      WriteFile(JoinPath(bin, "nsenter"), "#!/bin/sh\necho 'token manipulation error'; exit 10\n"));
  EXPECT_EQ(ErrorText(SetHostPassword("refused")),
            "passwd exited with 10: token manipulation error");
}

TEST(SettingsRecordTest, ARecordWithoutTheHostPasswordIsNotWrittenByTheRolesBookkeeping) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  int attempts = 0;
  bool host_accepts = false;
  const auto make = [&] {
    return SettingsRecord(folder.Path(), "tandemfox", [&](std::string_view) -> Status {
      ++attempts;
      return host_accepts ? Status() : Error("passwd: no such account");
    });
  };
  SettingsRecord refused = make();
  ASSERT_OK(refused.Load());
  EXPECT_OK(refused.RememberRole());
  EXPECT_FALSE(PathExists(refused.Path()));

  // The next start tries the host again, and writes the record once the password is set.
  host_accepts = true;
  SettingsRecord accepted = make();
  ASSERT_OK(accepted.Load());
  EXPECT_EQ(attempts, 2);
  EXPECT_THAT(MUST(ReadFile(accepted.Path())), testing::HasSubstr(R"("username":"velmor")"));
}

TEST(SettingsRecordTest, PortsOfZeroTakeTheDefaultsFromTheLoadOn) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  SettingsRecord record(folder.Path(), "tandemfox", [](std::string_view) { return Status(); });
  ASSERT_OK(WriteFile(record.Path(), R"({"username":"velmor","httpPort":0,"httpsPort":0})"));
  ASSERT_OK(record.Load());
  EXPECT_EQ(record.Fields().http_port, 80);
  // The file keeps its zeros until the next save, which writes the defaults.
  EXPECT_THAT(MUST(ReadFile(record.Path())), testing::HasSubstr(R"("httpPort":0)"));
  ASSERT_OK(record.SetCoordCertInfo("hub.example.com", Time::Now()));
  const std::string saved = MUST(ReadFile(record.Path()));
  EXPECT_THAT(saved, testing::HasSubstr(R"("httpPort":80,"httpsPort":443)"));
}

// The service's folder lies in the repository, in the hub account's home.
TEST(SettingsRecordTest, ALinkAtTheRecordsNameIsNeitherReadNorWrittenThrough) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TemporaryFolder elsewhere = MUST(TemporaryFolder::Create());
  const std::string target = elsewhere.Path("shadow");
  ASSERT_OK(WriteFile(target, R"({"username":"velmor","httpPort":8080})"));
  SettingsRecord record(folder.Path(), "tandemfox", [](std::string_view) { return Status(); });
  ASSERT_EQ(::symlink(target.c_str(), record.Path().c_str()), 0);

  ASSERT_OK(record.Load());
  EXPECT_NE(record.Fields().http_port, 8080);
  EXPECT_TRUE(record.SetCoordCertInfo("hub.example.com", Time::Now()).Is(kErrOutsideFolder));
  EXPECT_EQ(MUST(ReadFile(target)), R"({"username":"velmor","httpPort":8080})");
}

}  // namespace
}  // namespace velmor::admin

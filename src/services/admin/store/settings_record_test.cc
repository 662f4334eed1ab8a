#include "services/admin/store/settings_record.h"

#include <gmock/gmock.h>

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

}  // namespace
}  // namespace velmor::admin

#include "services/admin/certificates/client_certificates.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

// The users' certificates are copied from a folder of the coordinator's: what stands there in place
// of a certificate must neither hold the request (and the service's stop) nor be copied without
// end.
TEST(ClientCertificatesTest, AUsersCertificateIsCopiedOnlyFromARegularFile) {
  const installation::TestInstallation installation;
  const std::string users = JoinPath(CoordCertDir(), "user");
  ASSERT_OK(MakeFolders(users));
  ASSERT_OK(WriteFile(JoinPath(users, "kim.pem"), "kim's certificate"));
  ASSERT_EQ(::symlink("kim.pem", JoinPath(users, "kim.cer").c_str()), 0);
  ASSERT_OK(UpdateUserCert("kim", false));
  EXPECT_EQ(MUST(ReadFile(JoinPath(ClientCertDir(), "kim.cer"))), "kim's certificate");

  ASSERT_EQ(::symlink("/dev/null", JoinPath(users, "lee.cer").c_str()), 0);
  const std::string pipe = JoinPath(users, "ann.cer");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const char* name : {"lee", "ann"}) {
    auto updated = std::async(std::launch::async, [name] { return UpdateUserCert(name, false); });
    if (updated.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << name << ": the pipe held the copy";
      ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_TRUE(updated.get().Is(kErrNotRegularFile)) << name;
  }
  EXPECT_THAT(MUST(ListClientCertFiles()), testing::ElementsAre("kim.cer"));
}

}  // namespace
}  // namespace velmor::admin

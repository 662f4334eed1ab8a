#include "platform/proxy/proxy_config.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string ProxyFor(const http::ProxyChooser& chooser, std::string_view url) {
  const net::Url* proxy = chooser.Choose(MUST(net::Url::Parse(url)));
  return proxy != nullptr ? proxy->ToString() : "direct";
}

class ProxyConfigTest : public testing::Test {
 protected:
  installation::TestInstallation installation_;
  const std::string path_ = installation_.Root() + "/proxy.conf";
};

TEST_F(ProxyConfigTest, PasswordsAreEncryptedInTheFileAndUsedInClear) {
  const ProxyConfig config{false,        "off:80",      "", "", true, "proxy:3128", "me",
                           "top secret", ".example.com"};
  ASSERT_OK(SaveProxyConfig(path_, config));
  const std::string content = MUST(ReadFile(path_));
  EXPECT_THAT(content,
              StartsWith(R"({"Properties":{"HTTPProxyEnable":false,"HTTPProxyURL":"off:80",)"
                         R"("HTTPProxyUsername":"","HTTPProxyPassword":"",)"));
  EXPECT_THAT(content, Not(HasSubstr("top secret")));
  EXPECT_EQ(MUST(LoadProxyConfig(path_)), config);

  const http::ProxyChooser chooser = MUST(LoadProxyChooser(path_));
  EXPECT_EQ(ProxyFor(chooser, "https://example.com"), "http://me:top%20secret@proxy:3128");
  EXPECT_EQ(ProxyFor(chooser, "https://a.example.com"), "direct");
  EXPECT_EQ(ProxyFor(chooser, "http://example.com"), "direct");
}

TEST_F(ProxyConfigTest, AFileThatCannotBeLoadedMeansNoProxy) {
  for (
      const auto* content :
      {"{",
       R"({"Properties": {"HTTPProxyEnable": true, "HTTPProxyURL": "p", "HTTPProxyPassword": "x"}})"}) {
    ASSERT_OK(WriteFile(path_, content));
    EXPECT_FALSE(LoadProxyConfig(path_));
    EXPECT_EQ(ProxyFor(MUST(LoadProxyChooser(path_)), "http://example.com"), "direct");
  }
  ASSERT_OK(WriteFile(path_, R"({"Properties": null})"));
  EXPECT_EQ(MUST(LoadProxyConfig(path_)), ProxyConfig());
}

// The administration service writes the file for every program: a pipe at its name must not hold
// them as they start, nor a link lead them to another file.
TEST_F(ProxyConfigTest, NeitherAPipeNorALinkAtItsNameIsRead) {
  const std::string outside = installation_.Root() + "/outside.conf";
  ASSERT_OK(SaveProxyConfig(outside, {.https_enable = true, .https_url = "proxy:3128"}));
  ASSERT_EQ(symlink(outside.c_str(), path_.c_str()), 0);
  EXPECT_TRUE(LoadProxyConfig(path_).Is(kErrOutsideFolder));
  EXPECT_EQ(ProxyFor(MUST(LoadProxyChooser(path_)), "https://example.com"), "direct");

  ASSERT_OK(Remove(path_));
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_TRUE(LoadProxyConfig(path_).Is(kErrNotRegularFile));
}

TEST_F(ProxyConfigTest, OnlyTheFirstAttemptAtTheProcesssChooserCounts) {
  ASSERT_OK(SaveProxyConfig(path_, {.http_enable = true, .http_url = "proxy:port"}));
  EXPECT_THAT(ErrorText(InitGlobalProxy(path_)), StartsWith("failed to parse: "));

  ASSERT_OK(SaveProxyConfig(path_, {.http_enable = true, .http_url = "proxy:80"}));
  EXPECT_OK(InitGlobalProxy(path_));
  EXPECT_EQ(ProxyFor(GlobalProxy(), "http://example.com"), "direct");
}

}  // namespace
}  // namespace velmor

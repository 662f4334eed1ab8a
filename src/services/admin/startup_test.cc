/*
 * Checks what the service settles before it serves: which version texts ServiceModes accepts, what
 * PrepareStartup makes of the environment, the configuration file and the certificate pair, and
 * how PublicHandler maps public paths to a relay. The StartupTest cases work on real files in a
 * temporary folder that PrepareStartup finds through environment variables, so each case first
 * lays out its files and then calls it.
 */
#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/text.h"
#include "net/http/server_testing.h"
#include "services/admin/configuration.h"
#include "services/admin/modes/modes.h"
#include "services/admin/proxies/public_api.h"
#include "services/admin/proxies/relays.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

// "6.2.2-1004" is accepted and "6.a" refused: the dash after the third number does no harm, while
// the second part has to be a number when it is there.
TEST(ModesTest, TakesVersionsThatBeginWithWholeNumbers) {
  for (const std::string_view good : {"7", "6.2.2-1004", "6.2"}) {
    EXPECT_OK(ServiceModes::Make("", std::string(good), {}, false)) << good;
  }
  for (const std::string_view bad : {"x.1", "6.a", ""}) {
    // The text is compared whole, spacing included, so for the empty version it ends right after
    // the comma.
    EXPECT_EQ(ErrorText(ServiceModes::Make("", std::string(bad), {}, false)),
              fmt::format("invalide CoordinatorVersion ,{}", bad));
  }
  // A capitalised "Staging" selects neither mode.
  const auto staging = MUST(ServiceModes::Make("Staging", "6.2", {}, false));
  EXPECT_FALSE(staging->IsStaging() || staging->IsProduction());
  // The first two parts are read as one decimal number, and the third is dropped: "6.25.1" gives
  // 6.25.
  EXPECT_DOUBLE_EQ(MUST(ServiceModes::Make("", "6.25.1", {}, false))->VersionNumber(), 6.25);
}

// Gives each test its own folder, with a shipped certificate pair in "shipped". The "cert" folder
// is left for the test to create, so that it can decide what is there before startup.
class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(folder_.Path("shipped")));
    ASSERT_OK(WriteFile(folder_.Path("shipped/coordinator.crt"), "certificate"));
    ASSERT_OK(WriteFile(folder_.Path("shipped/coordinator.key"), "key"));
  }

  std::string Config() const { return folder_.Path("cert/config.json"); }

  // Has to be declared before the two environment scopes, which take their paths from it; it is
  // also destroyed after them.
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const ScopedEnvironment certificates_{"SSL_CERT_DIR", folder_.Path("cert")};
  const ScopedEnvironment shipped_{"SSL_CERT_BUNDLED", folder_.Path("shipped")};
};

// A variable that is no port from 1 to 65535 falls back to the configured 9000 instead of failing
// the startup. 70000 shows why the range is checked before narrowing: in 16 bits it would become
// 4464.
TEST_F(StartupTest, PortsComeFromTheEnvironmentThenTheConfiguration) {
  const struct {
    std::optional<std::string> variable;
    uint16_t port;
  } cases[] = {{"8080", 8080}, {"0", 9000},     {"-1", 9000},
               {"abc", 9000},  {"70000", 9000}, {std::nullopt, 9000}};
  ASSERT_OK(MakeFolders(folder_.Path("cert")));
  ASSERT_OK(WriteFile(Config(), R"({"httpPort":9000,"Auth":{"UseExternalAuth":true}})"));
  for (const auto& [variable, port] : cases) {
    // Lives for one turn of the loop and must be set before PrepareStartup reads the environment;
    // an empty optional stands for an unset variable.
    const ScopedEnvironment http{"HTTP_PORT", variable};
    const StartupSettings settings = MUST(PrepareStartup());
    EXPECT_EQ(settings.http_port, port) << variable.value_or("none");
    EXPECT_EQ(settings.https_port, 443);
    EXPECT_TRUE(settings.use_external_auth);
  }
}

// A document 2,000 deep was taken for broken and replaced by the defaults, which turned external
// authentication off.
TEST_F(StartupTest, AConfigurationThatCannotBeReadNeverTurnsExternalAuthenticationOff) {
  ASSERT_OK(MakeFolders(folder_.Path("cert")));
  const std::string deep =
      R"({"Auth":{"UseExternalAuth":true},"X":)" + Repeat("[", 2000) + Repeat("]", 2000) + "}";
  // The deep document has balanced brackets and itself asks for external authentication, so "not
  // json" is the case where the true below cannot come from the content.
  for (const std::string& content : {deep, std::string("not json")}) {
    ASSERT_OK(WriteFile(Config(), content));
    const StartupSettings settings = MUST(PrepareStartup());
    EXPECT_TRUE(settings.use_external_auth) << content.substr(0, 40);
    EXPECT_EQ(settings.http_port, 80);
    // The unreadable file must stay as it was, not be overwritten with defaults.
    EXPECT_EQ(MUST(ReadFile(Config())), content);
  }

  // A sparse file of a terabyte is not read into memory, and is left as it is.
  File huge = MUST(File::Create(Config()));
  // The shift needs a 64-bit operand, as 1 << 40 does not fit an int of 32 bits.
  ASSERT_OK(huge.Truncate(uint64_t{1} << 40));
  ASSERT_OK(huge.Close());
  const StartupSettings settings = MUST(PrepareStartup());
  EXPECT_TRUE(settings.use_external_auth);
  EXPECT_EQ(settings.http_port, 80);
  EXPECT_EQ(MUST(Stat(Config())).size, uint64_t{1} << 40);
}

TEST_F(StartupTest, WritesAMissingConfigurationAndCopiesTheShippedPair) {
  ASSERT_OK(MakeFolders(folder_.Path("cert")));
  // With half of the pair missing, both files are taken from the shipped folder: "own" is replaced
  // below, because a certificate works only with its own key.
  ASSERT_OK(WriteFile(folder_.Path("cert/coordinator.crt"), "own"));  // The key is missing.
  const StartupSettings settings = MUST(PrepareStartup());
  EXPECT_EQ(MUST(ReadFile(Config())),
            R"({"httpPort":80,"httpsPort":443,"Auth":{"UseExternalAuth":false}})");
  EXPECT_FALSE(settings.use_external_auth);
  EXPECT_EQ(MUST(ReadFile(settings.certificate_file)), "certificate");
  // The mask drops the file type bits; what remains lets only the owner read and write the key.
  EXPECT_EQ(MUST(Stat(settings.key_file)).mode & 0777, 0600u);
  EXPECT_TRUE(FolderExists(folder_.Path("cert/user")));

  // Emptied files still exist, so they are not taken for missing and filled again from the shipped
  // pair.
  ASSERT_OK(WriteFile(settings.certificate_file, ""));
  ASSERT_OK(WriteFile(settings.key_file, ""));
  EXPECT_EQ(MUST(PrepareStartup()).certificate_file, "");  // Both empty: HTTPS is off.
}

// The peer answers with the target it was asked for, so the reply's body shows the path that the
// relay sent on.
TEST(PublicHandlerTest, RelaysUnderTheControlManagersNames) {
  const http::TestServer peer(
      [](http::Request& request) { return http::TextResponse(request.Target()); });
  const auto modes = MUST(ServiceModes::Make("", "6.2", {}, false));
  modes->SetUseCoordinatorAuth(true);  // The public API has its token instead.
  Access access;
  ProxyController proxies(access, *modes);
  ASSERT_OK(proxies.AddProxy(kLocalRelay, "127.0.0.1", peer.Port(), true, true));
  const http::Handler handler = PublicHandler(proxies);
  // "/public/v1/action/" becomes "/api/actions/", with the query kept, while
  // "/public/v1/passthrough/" gives way to a plain "/api/".
  EXPECT_EQ(http::Call(handler, "POST", "/public/v1/action/run-async?x=1").body,
            "/api/actions/run-async?x=1");
  EXPECT_EQ(http::Call(handler, "GET", "/public/v1/passthrough/layout/areas").body,
            "/api/layout/areas");
}

}  // namespace
}  // namespace velmor::admin

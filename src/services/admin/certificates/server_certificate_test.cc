/*
 * Checks on real files that the server certificate and its key change only as a pair, and that the
 * record of upload names is not followed through a link. Each test makes its own TestInstallation
 * first, then the folders it needs. Pairs go in through Install() or SaveServerPair(), and the
 * files, their modes and LoadNameData() then tell what stands. A folder at the key's path provokes
 * a failure in the middle of a swap.
 */
#include "services/admin/certificates/server_certificate.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "net/tls_testing.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

// Uploads the pair through fresh readers, under the same two names, so that a test can upload
// repeatedly.
Status Install(const net::KeyPair& pair) {
  StringReader certificate(pair.certificate);
  StringReader key(pair.key);
  return InstallCoordinatorCertFiles(certificate, "c.crt", key, "c.key");
}

// The service's folder lies in the repository, in the hub account's home.
TEST(ServerCertificateTest, ALinkAtTheNamesRecordIsNeitherReadNorWrittenThrough) {
  const installation::TestInstallation installation;
  ASSERT_OK(MakeFolders(CmConfDir()));
  const std::string elsewhere = JoinPath(installation.Root(), "elsewhere.json");
  ASSERT_OK(WriteFile(elsewhere, R"({"certName":"theirs.crt"})"));
  ASSERT_EQ(::symlink(elsewhere.c_str(), JoinPath(CmConfDir(), "certnames.dat").c_str()), 0);
  // The link makes the read fail, which LoadNameData() answers with no names, while the write
  // returns its error.
  EXPECT_EQ(LoadNameData().cert_name, std::nullopt);
  EXPECT_TRUE(SaveNameData({.cert_name = "ours.crt"}).Is(kErrOutsideFolder));
  EXPECT_EQ(MUST(ReadFile(elsewhere)), R"({"certName":"theirs.crt"})");
}

TEST(ServerCertificateTest, OnlyAWholePairReplacesTheInstalledOne) {
  const installation::TestInstallation installation;
  ASSERT_OK(MakeFolders(CoordCertDir()));
  ASSERT_OK(MakeFolders(CmConfDir()));
  const net::KeyPair installed = net::MakeTestCertificate();
  ASSERT_OK(Install(installed));
  EXPECT_EQ(MUST(Stat(CoordinatorKeyFile())).mode & 0777, 0600);

  const net::KeyPair other = net::MakeTestCertificate();
  // A certificate with another pair's key, text that is no certificate, and one empty file beside
  // a full one. The last is not the switched-off state, which takes two files of size 0, so it
  // goes through the pair check and fails there.
  const net::KeyPair refused[] = {{installed.certificate, other.key},
                                  {"no certificate", installed.key},
                                  {installed.certificate, ""}};
  for (const net::KeyPair& upload : refused) {
    const Status status = Install(upload);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(kErrUnusablePair));
    EXPECT_EQ(MUST(ReadFile(CoordinatorCertFile())), installed.certificate);
    EXPECT_EQ(MUST(ReadFile(CoordinatorKeyFile())), installed.key);
    EXPECT_FALSE(PathExists(JoinPath(CoordCertDir(), "temp.key")));
  }
  EXPECT_EQ(LoadNameData().cert_name, "c.crt");

  // A key that cannot take the place of the installed one brings its certificate back.
  ASSERT_OK(Remove(CoordinatorKeyFile()));
  ASSERT_OK(MakeFolders(JoinPath(CoordinatorKeyFile(), "in-the-way")));
  // `other` gets past the pair check, and its certificate is already renamed into place when the
  // key meets the folder, so the content read beforehand has to be written back.
  EXPECT_FALSE(Install(other));
  EXPECT_EQ(MUST(ReadFile(CoordinatorCertFile())), installed.certificate);

  // Two empty files are how HTTPS is switched off.
  ASSERT_OK(RemoveAll(CoordinatorKeyFile()));
  ASSERT_OK(Install({"", ""}));
  EXPECT_FALSE(GetCoordinatorSSL().enabled);
  ASSERT_OK(RevokeCoordinatorCertFiles());
  EXPECT_FALSE(GetCoordinatorSSL().exists);
  // The sizes of missing files cannot be read, so they do not count as empty: `enabled` is true
  // although no pair exists.
  EXPECT_TRUE(GetCoordinatorSSL().enabled);
  EXPECT_EQ(LoadNameData().cert_name, std::nullopt);
}

TEST(ServerCertificateTest, AnIssuedChainWhoseKeyCannotFollowLeavesTheInstalledPair) {
  const installation::TestInstallation installation;
  ASSERT_OK(MakeFolders(CoordCertDir()));
  const net::KeyPair installed = net::MakeTestCertificate();
  const net::KeyPair issued = net::MakeTestCertificate();
  ASSERT_OK(SaveServerPair(installed.certificate, installed.key));
  EXPECT_EQ(MUST(Stat(CoordinatorKeyFile())).mode & 0777, 0600);
  EXPECT_EQ(MUST(Stat(CoordinatorCertFile())).mode & 0777, 0644);

  // A folder in the key's place makes its write fail after the certificate's.
  ASSERT_OK(Remove(CoordinatorKeyFile()));
  ASSERT_OK(MakeFolders(JoinPath(CoordinatorKeyFile(), "in-the-way")));
  const Status status = SaveServerPair(issued.certificate, issued.key);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().Text(), testing::StartsWith("failed to save private key: "));
  EXPECT_EQ(MUST(ReadFile(CoordinatorCertFile())), installed.certificate);

  // Without a certificate before, none is left.
  ASSERT_OK(Remove(CoordinatorCertFile()));
  EXPECT_FALSE(SaveServerPair(issued.certificate, issued.key));
  EXPECT_FALSE(PathExists(CoordinatorCertFile()));

  ASSERT_OK(RemoveAll(CoordinatorKeyFile()));
  ASSERT_OK(SaveServerPair(issued.certificate, issued.key));
  EXPECT_OK(net::ReadKeyPair(CoordinatorCertFile(), CoordinatorKeyFile()));
}

// An upload, an issued pair and a revocation at once leave a whole pair, or none.
TEST(ServerCertificateTest, ChangesOfThePairAtOnceNeverMixTwoPairs) {
  const installation::TestInstallation installation;
  ASSERT_OK(MakeFolders(CoordCertDir()));
  ASSERT_OK(MakeFolders(CmConfDir()));
  const net::KeyPair uploaded = net::MakeTestCertificate();
  const net::KeyPair issued = net::MakeTestCertificate();
  for (int round = 0; round < 30; ++round) {
    {
      // The threads join at the end of this block, so the files are read only after every change
      // of the round has ended.
      std::jthread upload([&] { ASSERT_OK(Install(uploaded)); });
      std::jthread issue([&] { ASSERT_OK(SaveServerPair(issued.certificate, issued.key)); });
      std::jthread revoke([&] {
        // Rounds 0, 3 and so on to 27 revoke, ten of the 30; in the others only the two writers
        // compete.
        if (round % 3 == 0) {
          ASSERT_OK(RevokeCoordinatorCertFiles());
        }
      });
    }
    const Result<std::string> certificate = ReadFile(CoordinatorCertFile());
    const Result<std::string> key = ReadFile(CoordinatorKeyFile());
    ASSERT_EQ(bool(certificate), bool(key)) << round;
    // Both files are missing when the revocation had the last turn, which is an allowed outcome.
    if (!certificate) continue;
    const bool whole = (*certificate == uploaded.certificate && *key == uploaded.key) ||
                       (*certificate == issued.certificate && *key == issued.key);
    ASSERT_TRUE(whole) << round;
  }
}

}  // namespace
}  // namespace velmor::admin

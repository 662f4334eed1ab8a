#include "services/admin/store/key_pairs.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>

#include "base/crypto/digest.h"
#include "base/crypto/pem.h"
#include "base/crypto/private_key.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

std::string OpenSsl(std::vector<std::string> arguments, std::string input = {}) {
  arguments.insert(arguments.begin(), "openssl");
  const ProcessOutput run = MUST(CaptureProcess({}, {.arguments = arguments}, std::move(input)));
  EXPECT_TRUE(run.exit.Succeeded()) << run.errors;
  return run.output;
}

TEST(KeyPairTest, APairOpensWithItsPasswordAndCarriesTheSubjectKeyAndLifetime) {
  const TemporaryFolder temporary = MUST(TemporaryFolder::Create("pairs-"));
  const KeyPairSettings settings{.temporary_folder = temporary.Path()};
  const HubKeyPair pair = *MUST(GenerateKeyPair(Context(), settings, "user-id-1", true));
  EXPECT_TRUE(MUST(ListFolder(temporary.Path())).empty());

  const std::string certificate = OpenSsl({"x509", "-noout", "-text"}, pair.public_key);
  EXPECT_THAT(certificate,
              HasSubstr("Subject: C = JP, O = Durnhaven Pte. Ltd., CN = velmor.local"));
  EXPECT_THAT(certificate, HasSubstr("Public-Key: (2048 bit)"));
  const std::string der = crypto::DecodePem(pair.public_key).at(0).bytes;
  const Time end = MUST(crypto::CertificateNotAfter(der));
  EXPECT_NEAR(static_cast<double>(end.Unix() - Time::Now().Unix()), 3650.0 * 24 * 3600, 120);
  EXPECT_EQ(pair.fingerprint, crypto::HexDigest(crypto::Hash::kSha1, der));

  const TemporaryFolder store_folder = MUST(TemporaryFolder::Create("store-"));
  const std::string store = JoinPath(store_folder.Path(), "pair.p12");
  ASSERT_OK(WriteFile(store, MUST(DecodeBase64(pair.pkcs12))));
  const std::string opened =
      OpenSsl({"pkcs12", "-in", store, "-nodes", "-passin", "pass:user-id-1"});
  EXPECT_THAT(opened, HasSubstr(std::string(TrimSpace(pair.public_key))));
  EXPECT_THAT(opened, HasSubstr("-----BEGIN PRIVATE KEY-----"));
  const ProcessOutput wrong = MUST(CaptureProcess(
      {}, {.arguments = {"openssl", "pkcs12", "-in", store, "-nodes", "-passin", "pass:other"}}));
  EXPECT_FALSE(wrong.exit.Succeeded());

  const HubKeyPair again = *MUST(GenerateKeyPair(Context(), settings, "user-id-1", false));
  EXPECT_NE(again.public_key, pair.public_key);
  EXPECT_TRUE(again.fingerprint.empty());
}

TEST(KeyPairTest, NothingIsRunForAnEmptyPasswordAndAMissingProgramLeavesNoFile) {
  const TemporaryFolder temporary = MUST(TemporaryFolder::Create("pairs-"));
  const KeyPairSettings missing{.openssl = JoinPath(temporary.Path(), "no-openssl"),
                                .temporary_folder = temporary.Path()};
  EXPECT_EQ(MUST(GenerateKeyPair(Context(), missing, "", true)), std::nullopt);
  // The program would read a shorter password than the one given.
  for (const std::string_view password :
       {std::string_view("first\nsecond"), std::string_view("first\rsecond"),
        std::string_view("ab\0cd", 5)}) {
    EXPECT_EQ(ErrorText(GenerateKeyPair(Context(), missing, password, false)),
              "a key store's password holds a line break or NUL");
  }
  // It keeps the first 1,023 bytes of a longer one.
  EXPECT_EQ(ErrorText(GenerateKeyPair(Context(), missing, std::string(1034, 'p'), false)),
            "a key store's password is longer than 1023 bytes");
  EXPECT_FALSE(GenerateKeyPair(Context(), missing, "user-id-1", false));
  EXPECT_TRUE(MUST(ListFolder(temporary.Path())).empty());
}

TEST(KeyPairTest, AnAccountKeyIsANewPkcs1KeyForItsOwnerAlone) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create("rsa-"));
  const std::string path = JoinPath(folder.Path(), "acme.key");
  ASSERT_OK(GenerateRSA(path));
  EXPECT_EQ(MUST(Stat(path)).mode & 0777, 0600);
  const std::string pem = MUST(ReadFile(path));
  EXPECT_THAT(pem, testing::StartsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
  EXPECT_EQ(MUST(crypto::PrivateKey::Parse(pem)).GetType(), crypto::PrivateKey::Type::kRsa);
  EXPECT_FALSE(GenerateRSA(path));
  EXPECT_EQ(MUST(ReadFile(path)), pem);
}

TEST(KeyPairTest, AnAccountKeyCutShortByACrashIsNotThere) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create("rsa-"));
  const std::string path = JoinPath(folder.Path(), "acme.key");
  // The process dies as the file passes 100 bytes, as at a power cut. A key left half written
  // would be taken as made at every later renewal.
  const auto write_and_die = [&path] {
    const rlimit limit{.rlim_cur = 100, .rlim_max = 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    GenerateRSA(path).Ignore();
    std::_Exit(0);
  };
  EXPECT_EXIT(write_and_die(), testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(PathExists(path));
  ASSERT_OK(GenerateRSA(path));
  EXPECT_EQ(MUST(crypto::PrivateKey::Parse(MUST(ReadFile(path)))).GetType(),
            crypto::PrivateKey::Type::kRsa);
}

}  // namespace
}  // namespace velmor::admin

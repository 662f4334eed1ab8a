/*
 * Exercises contexts and sessions by real handshakes between two connected streams, with
 * certificates made for each test. Shake() is the common path: it runs the server's side in a task
 * and the client's in the caller, and succeeds if both do. The fixture supplies a server and a
 * client that trusts exactly its certificate, and tests vary one side at a time. Those that need
 * particular system roots run in a child process, since the environment has to be set before the
 * roots are first loaded.
 */
#include "net/tls.h"

#include "base/file.h"
#include "base/task.h"
#include "net/stream.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::net {
namespace {

struct Connection {
  std::unique_ptr<Stream> client;
  std::unique_ptr<Stream> server;
};

// Fails when either side refuses the other.
Result<Connection> Shake(const TlsContext& server_tls, const TlsClientOptions& client_options,
                         std::string_view name = "localhost") {
  Connection connection;
  std::tie(connection.client, connection.server) = TRY(StreamPair(Context().WithTimeout(30s)));
  TaskGroup server;
  // Needs a task of its own, because each side of a handshake waits for messages from the other.
  TRY(server.Spawn([&](const Context&) { return connection.server->AcceptTls(server_tls); }));
  TRY(connection.client->ConnectTls(TRY(TlsContext::ForClient(client_options)), name));
  // In TLS 1.3 the client can finish before the server has judged its certificate, so a refusal
  // may show up only here.
  TRY(server.Wait());
  return connection;
}

class TlsTest : public testing::Test {
 protected:
  // Must stay the first member, as the initializers of the next two read it.
  const KeyPair identity_ = MakeTestCertificate();
  const TlsContext server_ = MUST(TlsContext::ForServer({.identity = identity_}));
  const TlsClientOptions trusting_{.roots = identity_.certificate};
};

TEST_F(TlsTest, ClientChecksRootsAndName) {
  // One DNS name and an address of each family, so both branches of the name setup in
  // TlsSession::ForClient() are run.
  for (const char* name : {"localhost", "127.0.0.1", "::1"}) {
    EXPECT_OK(Shake(server_, trusting_, name));
  }
  EXPECT_EQ(ErrorText(Shake(server_, trusting_, "other")),
            "tls: failed to verify certificate: hostname mismatch");
  EXPECT_FALSE(Shake(server_, trusting_, "127.0.0.2"));
  // Absent roots mean the system's, which do not know the test's certificate. The empty text on
  // the next line is present and so trusts nobody.
  EXPECT_FALSE(Shake(server_, {}));
  EXPECT_FALSE(Shake(server_, {.roots = ""}));
  // Turning verification off drops the check of the name along with that of the chain.
  EXPECT_OK(Shake(server_, {.verify = false}, "other"));
}

// A read told to expect a quiet peer must still take what the session has read ahead, although the
// socket holds nothing more.
TEST_F(TlsTest, AReadExpectingQuietTakesWhatTheSessionHoldsAlready) {
  const Connection connection = MUST(Shake(server_, trusting_));
  Stream& server = *connection.server;
  ASSERT_OK(connection.client->Write("first"));
  ASSERT_OK(connection.client->Write("second"));
  char buffer[16];
  // Takes the 5 bytes of "first". The record with "second" may have left the socket in the same
  // call, as the session reads ahead.
  EXPECT_EQ(MUST(server.Read(std::span(buffer, 5))), 5U);

  server.SetReadDeadline(DeadlineAfter(5s));
  server.ExpectQuiet();
  EXPECT_EQ(std::string_view(buffer, MUST(server.Read(buffer))), "second");

  // With nothing held back any more, the read has to run into its short deadline.
  server.SetReadDeadline(DeadlineAfter(20ms));
  server.ExpectQuiet();
  EXPECT_TRUE(server.Read(buffer).Is(kErrDeadlineExceeded));

  // Data that arrives after a quiet spell is still delivered.
  server.SetReadDeadline(DeadlineAfter(5s));
  ASSERT_OK(connection.client->Write("third"));
  server.ExpectQuiet();
  EXPECT_EQ(std::string_view(buffer, MUST(server.Read(buffer))), "third");
}

TEST_F(TlsTest, ServerChecksClientCertificates) {
  const KeyPair authority = MakeTestCertificate({.name = "authority", .authority = true});
  const KeyPair foreign = MakeTestCertificate({.name = "foreign", .authority = true});
  const KeyPair pinned = MakeTestCertificate({.name = "pinned", .issuer = &foreign});
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolders(folder.Path("a/b")));
  // The torn block has a begin marker but no end, and must not swallow the authority that follows
  // it. The nested folders and the bare file name show that depth and extension do not matter.
  ASSERT_OK(WriteFile(folder.Path("a/b/any"), "-----BEGIN CERTIFICATE-----\ncut short\n" +
                                                  authority.certificate + pinned.certificate));
  const TlsContext server = MUST(TlsContext::ForServer(
      {.identity = identity_, .client_roots = ReadCertificateFolder(folder.Path())}));
  const auto admits = [&](std::optional<KeyPair> client) {
    return Shake(server, {.roots = identity_.certificate, .identity = client}).has_value();
  };

  EXPECT_TRUE(admits(MakeTestCertificate({.issuer = &authority})));
  // Admitted although its issuer is not among the roots, because the certificate itself is one of
  // them. The next check shows that this does not extend to others from the same issuer.
  EXPECT_TRUE(admits(pinned));
  EXPECT_FALSE(admits(MakeTestCertificate({.issuer = &foreign})));
  // The issuer is accepted here, so the refusal comes from the certificate's purpose.
  EXPECT_FALSE(
      admits(MakeTestCertificate({.extended_key_usage = "serverAuth", .issuer = &authority})));
  EXPECT_FALSE(admits(std::nullopt));
}

// In a process of its own, because the system's roots are loaded only once.
TEST_F(TlsTest, SystemRootsVouchForServersAndClients) {
  const auto shake_under_public_authority = [] {
    const KeyPair authority = MakeTestCertificate({.name = "public", .authority = true});
    const TemporaryFolder folder = MUST(TemporaryFolder::Create());
    MUST(WriteFile(folder.Path("roots"), authority.certificate));
    // Has to come before the first use of SystemRoots() in this process, which reads the variable
    // once.
    setenv("SSL_CERT_FILE", folder.Path("roots").c_str(), 1);
    const KeyPair issued = MakeTestCertificate({.issuer = &authority});
    // With empty client roots the first check in VerifyClient() finds no anchor, so admission
    // rests on the system's roots.
    const TlsContext server = MUST(TlsContext::ForServer({.identity = issued, .client_roots = ""}));
    return Shake(server, {.identity = issued}).has_value();
  };
  // This style starts the test program anew for the child, which therefore has not loaded any
  // roots yet. The lambda runs in the child alone, and its result comes back as the exit status.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(shake_under_public_authority() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(TlsTest, AdditionalRootsAreTrustedBesideTheSystemsOwn) {
  const auto shake_both = [this] {
    const KeyPair authority = MakeTestCertificate({.name = "public", .authority = true});
    const TemporaryFolder folder = MUST(TemporaryFolder::Create());
    MUST(WriteFile(folder.Path("roots"), authority.certificate));
    setenv("SSL_CERT_FILE", folder.Path("roots").c_str(), 1);
    const TlsContext public_server =
        MUST(TlsContext::ForServer({.identity = MakeTestCertificate({.issuer = &authority})}));
    // This client should reach the public server through the system's roots and the fixture's
    // server through the additional one.
    const TlsClientOptions both{.additional_roots = identity_.certificate};
    return Shake(public_server, both).has_value() && Shake(server_, both).has_value() &&
           // The system's roots, which other clients share, have not taken the addition in.
           !Shake(server_, {}).has_value();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(shake_both() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(TlsTest, ReplacementLeavesOpenConnectionsAlone) {
  const Connection open = MUST(Shake(server_, trusting_));
  const KeyPair renewed = MakeTestCertificate();
  server_.ReplaceWith(MUST(TlsContext::ForServer({.identity = renewed})));

  // The old roots do not vouch for the renewed certificate, which proves that the replacement is
  // in effect.
  EXPECT_FALSE(Shake(server_, trusting_));
  EXPECT_OK(Shake(server_, {.roots = renewed.certificate}));
  // The open connection's SSL object still refers to the context it began with.
  ASSERT_OK(open.client->Write("still here"));
  EXPECT_EQ(MUST(ReadExactly(*open.server, 10)), "still here");
}

TEST_F(TlsTest, ReadsWhileWritingAndAfterClosingOneDirection) {
  const Connection connection = MUST(Shake(server_, trusting_));
  // 8 MiB is meant to exceed what the sockets buffer. The echoing server then stalls unless the
  // client reads while its other task writes.
  const std::string data(8 << 20, 'x');
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context&) {
    EXPECT_OK(Copy(*connection.server, *connection.server));
    // Sent after the client has closed its direction, so the final "." shows that the other
    // direction stays open.
    EXPECT_OK(connection.server->Write("."));
    connection.server->CloseWrite();
  }));
  ASSERT_OK(tasks.Spawn([&](const Context&) {
    EXPECT_OK(connection.client->Write(data));
    connection.client->CloseWrite();
  }));

  // Compared inside EXPECT_TRUE, so a failure does not print megabytes of text.
  EXPECT_TRUE(MUST(ReadAll(*connection.client)) == data + ".");
}

TEST_F(TlsTest, FailedUpgradeDoesNotGoOnInTheClear) {
  const auto [client, server] = MUST(StreamPair());
  // Plain text where the client expects a TLS record makes the handshake fail.
  ASSERT_OK(server->Write("454 TLS not available\r\n"));

  EXPECT_FALSE(client->ConnectTls(MUST(TlsContext::ForClient(trusting_)), "localhost"));
  // The failed upgrade must leave the stream closed, or this text would go out unencrypted.
  EXPECT_TRUE(client->Write("secret").Is(kErrClosed));
}

TEST_F(TlsTest, RefusesCipherListsWithoutAnyKnownSuite) {
  EXPECT_EQ(ErrorText(TlsContext::ForServer({.identity = identity_, .tls12_ciphers = "NO-SUCH"})),
            "no usable cipher suite in NO-SUCH");
  // A single known suite is enough, and the unknown name beside it is ignored.
  EXPECT_OK(TlsContext::ForServer(
      {.identity = identity_, .tls12_ciphers = "ECDHE-ECDSA-CHACHA20-POLY1305:NO-SUCH"}));
}

TEST_F(TlsTest, RefusesAKeyOfAnotherCertificate) {
  EXPECT_EQ(ErrorText(TlsContext::ForServer({{identity_.certificate, MakeTestCertificate().key}})),
            "tls: private key does not match public key");
}

TEST_F(TlsTest, ChecksThatAPairLoadsAndNamesItsHost) {
  const KeyPair named = MakeTestCertificate(
      {.name = "hub.example", .alternative_names = "DNS:hub.example,IP:192.0.2.7"});
  // An empty host skips the check of the name, and an empty error means the pair must pass. The
  // row with a foreign key gives a matching host, so its message can come from the key alone. A
  // certificate for "hub.example" does not cover "sub.hub.example".
  const struct {
    KeyPair pair;
    std::string_view host, error;
  } cases[] = {
      {named, "", ""},
      {named, "hub.example", ""},
      {named, "HUB.example", ""},
      {named, "192.0.2.7", ""},
      {named, "bank.example", "tls: the certificate is not for \"bank.example\""},
      {named, "sub.hub.example", "tls: the certificate is not for \"sub.hub.example\""},
      {{named.certificate, identity_.key},
       "hub.example",
       "tls: private key does not match public key"},
      {{"", named.key}, "", "tls: failed to find any PEM data in certificate input"},
      {{named.certificate, ""}, "", "tls: failed to find any PEM data in key input"},
  };
  for (const auto& [pair, host, error] : cases) {
    EXPECT_EQ(ErrorText(CheckKeyPair(pair, host)), error) << host;
  }
}

// A file of a terabyte that takes no room on the disk, in place of a certificate, a key or roots,
// is refused by its size and not read into memory.
TEST_F(TlsTest, APemFileLargerThanAnyBundleIsNotRead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string certificate = folder.Path("hub.crt");
  const std::string key = folder.Path("hub.key");
  ASSERT_OK(WriteFile(certificate, identity_.certificate));
  ASSERT_OK(WriteFile(key, identity_.key));
  // Shows that both small files are accepted, so the refusals below are due to the huge one.
  ASSERT_OK(ReadKeyPair(certificate, key));
  ASSERT_OK(MakeFolder(folder.Path("roots")));
  ASSERT_OK(WriteFile(folder.Path("roots/hub.crt"), identity_.certificate));

  const std::string huge = folder.Path("roots/huge.crt");
  File file = MUST(File::Create(huge));
  // 1 << 40 bytes is one tebibyte, against a limit of 8 << 20, or 8388608 bytes. Extending the
  // file by Truncate() writes no content.
  ASSERT_OK(file.Truncate(uint64_t{1} << 40));
  ASSERT_OK(file.Close());
  EXPECT_TRUE(ReadKeyPair(huge, key).Is(kErrTooLarge));
  EXPECT_TRUE(ReadKeyPair(certificate, huge).Is(kErrTooLarge));
  EXPECT_EQ(ErrorText(TlsContext::Trusting(huge)), fmt::format("read {}: too large", huge));
  // The folder holds both files: the huge one is passed over without an error, and the certificate
  // beside it still counts.
  EXPECT_EQ(CountCertificates(ReadCertificateFolder(folder.Path("roots"))), 1u);
}

}  // namespace
}  // namespace velmor::net

/*
 * Runs the client against a scripted server in the same process, over a real loopback socket, and
 * checks the transcript of what the client said. The server runs in a task while the test body
 * connects, sends and quits. The transcript comes back through a variable that both sides share,
 * so it is read only after the task has been waited for.
 */
#include "net/smtp/client.h"

#include <gmock/gmock.h>

#include <cstdlib>

#include "base/file.h"
#include "base/task.h"
#include "base/text.h"
#include "net/listener.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::smtp {
namespace {

// Takes one mail, over TLS from the first byte when there is `tls`, and gives every line that the
// client sent. `ehlo` is the answer to EHLO.
Result<std::string> ServeOneMail(const net::Listener& listener, const net::TlsContext* tls,
                                 std::string_view ehlo) {
  const std::unique_ptr<net::Stream> stream = TRY(listener.Accept(Context().WithTimeout(30s)));
  if (tls != nullptr) TRY(stream->AcceptTls(*tls));
  BufferedReader input(*stream);
  TRY(stream->Write("220 mail.test\r\n"));

  std::string said;
  // Lines keep their CR LF, so a blank line of the mail is not empty here; an empty one means that
  // not even a line break came.
  for (std::string line = TRY(input.ReadLine()); !line.empty(); line = TRY(input.ReadLine())) {
    said += line;
    if (line.starts_with("EHLO")) {
      TRY(stream->Write(ehlo));
    } else if (line.starts_with("DATA")) {
      // From here the lines are the mail's and get no answer, up to the lone dot. Each is assigned
      // before it is appended, so the dot is recorded too.
      TRY(stream->Write("354 go on\r\n"));
      while (line != ".\r\n") said += line = TRY(input.ReadLine());
      TRY(stream->Write("250 queued\r\n"));
    } else if (line.starts_with("QUIT")) {
      TRY(stream->Write("221 bye\r\n"));
      break;
    } else {
      // HELO, MAIL and RCPT all end up here.
      TRY(stream->Write("250 ok\r\n"));
    }
  }
  return said;
}

Message OneMail() {
  return {.from = MUST(ParseAddress("hub@example.com")),
          .to = {MUST(ParseAddress("a@example.com"))},
          .subject = "Test",
          .text = "hello"};
}

// The greeting offers STARTTLS, which a client that is secure already must not take up.
// In a process of its own, because the system's roots are loaded only once.
TEST(ClientTest, SpeaksTlsFromTheFirstByteWhenAsked) {
  // Gives a Result, so that TRY can leave it at any step and each failure ends in the same wrong
  // exit code.
  const auto send = []() -> Result<std::string> {
    const net::KeyPair identity = net::MakeTestCertificate();
    const TemporaryFolder folder = TRY(TemporaryFolder::Create());
    TRY(WriteFile(folder.Path("roots"), identity.certificate));
    // Has to come before the client connects, or the roots would be loaded without the test's
    // certificate and the server refused.
    setenv("SSL_CERT_FILE", folder.Path("roots").c_str(), 1);

    const net::TlsContext tls = TRY(net::TlsContext::ForServer({.identity = identity}));
    const net::Listener listener = TRY(net::Listener::Tcp("127.0.0.1:0"));
    Result<std::string> said = Error("no connection");
    TaskGroup server;
    TRY(server.Spawn([&](const Context&) -> Status {
      // The task itself succeeds even if serving fails; that error travels in `said`.
      said = ServeOneMail(listener, &tls, "250-mail.test\r\n250 STARTTLS\r\n");
      return {};
    }));

    const ClientOptions options{.host = "127.0.0.1", .port = listener.Port(), .implicit_tls = true};
    Client client = TRY(Client::Connect(Context().WithTimeout(30s), options));
    TRY(client.Send(OneMail()));
    TRY(client.Quit());
    TRY(server.Wait());
    return said;
  };

  // This style runs the test binary anew for the child. A mere fork would inherit roots that an
  // earlier test had loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const Result<std::string> said = send();
        const bool right = said && Contains(*said, "RCPT TO:<a@example.com>") &&
                           Contains(*said, "\r\nhello") && !Contains(*said, "STARTTLS");
        _exit(right ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Such a server offers no extensions, so there is neither STARTTLS nor a login.
TEST(ClientTest, GreetsWithHeloWhenTheServerRefusesEhlo) {
  // It listens before the task starts, so a client that is faster than Accept just waits in the
  // queue. Port 0 lets the system pick a free one.
  const net::Listener listener = MUST(net::Listener::Tcp("127.0.0.1:0"));
  Result<std::string> said = Error("no connection");
  TaskGroup server;
  ASSERT_OK(server.Spawn([&](const Context&) -> Status {
    said = ServeOneMail(listener, nullptr, "502 command not implemented\r\n");
    return {};
  }));

  // Fails as soon as it is asked, so that an attempt to log in cannot go unnoticed.
  const Authenticator never = [](const ServerInfo&) -> Result<Mechanism> {
    return Error("must not log in");
  };
  const ClientOptions options{.host = "127.0.0.1", .port = listener.Port(), .authenticator = never};
  Client client = MUST(Client::Connect(Context().WithTimeout(30s), options));
  ASSERT_OK(client.Send(OneMail()));
  ASSERT_OK(client.Quit());
  ASSERT_OK(server.Wait());

  ASSERT_OK(said);
  // MAIL right after HELO shows that nothing was tried in between.
  EXPECT_THAT(*said, testing::StartsWith("EHLO localhost\r\nHELO localhost\r\nMAIL FROM:<hub"));
  EXPECT_THAT(*said, testing::HasSubstr("\r\nhello"));
}

}  // namespace
}  // namespace velmor::smtp

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/process.h"
#include "base/task.h"
#include "net/socket.h"
#include "net/stream.h"
#include "net/tls_testing.h"
#include "services/admin/web/listeners.h"
#include "services/admin/web/request_log.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

// The listeners on free ports, serving `handler`, until the test ends.
class Listening {
 public:
  Listening(ListenerSettings settings, http::Handler handler, HttpsRegistry& registry) {
    std::promise<ListenerSettings> bound;
    auto ready = bound.get_future();
    MUST(tasks_.Spawn([=, &registry, &bound](const Context& context) {
      return RunListeners(context, settings, handler, registry,
                          [&bound](const ListenerSettings& ports) { bound.set_value(ports); });
    }));
    ports_ = ready.get();
  }
  ~Listening() { tasks_.Stop(); }

  const ListenerSettings& Ports() const { return ports_; }

 private:
  TaskGroup tasks_;
  ListenerSettings ports_;
};

uint16_t FreePort() {
  const Descriptor socket = MUST(net::OpenBoundSocket("127.0.0.1:0", SOCK_STREAM));
  return net::LocalPort(socket.Get());
}

// The subject line of what `openssl s_client` sees at the port.
std::string PresentedSubject(uint16_t port) {
  const ProcessOutput run = MUST(
      CaptureProcess(Context().WithTimeout(std::chrono::seconds(20)),
                     {.arguments = {"openssl", "s_client", "-connect",
                                    fmt::format("127.0.0.1:{}", port), "-servername", "localhost"},
                      .combine_outputs = true}));
  const size_t at = run.output.find("subject=");
  return at == std::string::npos ? run.output
                                 : run.output.substr(at, run.output.find('\n', at) - at);
}

TEST(ListenersTest, ASwapPresentsTheNewPairWhileOpenStreamsGoOn) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const net::KeyPair old_pair = net::MakeTestCertificate({.name = "old"});
  const net::KeyPair new_pair = net::MakeTestCertificate({.name = "new"});
  ASSERT_OK(WriteFile(folder.Path("c.crt"), old_pair.certificate));
  ASSERT_OK(WriteFile(folder.Path("c.key"), old_pair.key));

  HttpsRegistry registry;
  const http::Handler handler = http::Wrap(LogRequests(registry), [&](http::Request& request) {
    if (request.Path() == "/swap") {
      registry.ShutdownHttpsServer(false);
      return http::TextResponse("asked");
    }
    return http::StreamResponse("text/event-stream", [&request](http::BodyWriter& body) -> Status {
      for (int piece = 0; piece < 100; ++piece) {
        TRY(body.Write(fmt::format("data: {}\n\n", piece)));
        TRY(body.Flush());
        TRY(request.GetContext().Sleep(std::chrono::milliseconds(20)));
      }
      return {};
    });
  });
  const Listening listening(
      {.https_port = 0, .certificate_file = folder.Path("c.crt"), .key_file = folder.Path("c.key")},
      handler, registry);
  const std::string address = fmt::format("127.0.0.1:{}", listening.Ports().https_port);
  const auto dial = [&](const net::KeyPair& trusted) {
    return net::Dial(Context().WithTimeout(std::chrono::seconds(20)), address,
                     {.tls = MUST(net::TlsContext::ForClient({.roots = trusted.certificate})),
                      .server_name = "localhost"});
  };
  EXPECT_THAT(PresentedSubject(listening.Ports().https_port), HasSubstr("CN = old"));

  std::unique_ptr<net::Stream> stream = MUST(dial(old_pair));
  ASSERT_OK(stream->Write("GET /stream HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::array<char, 4096> buffer;
  ASSERT_GT(MUST(stream->Read(buffer)), 0u);

  ASSERT_OK(WriteFile(folder.Path("c.crt"), new_pair.certificate));
  ASSERT_OK(WriteFile(folder.Path("c.key"), new_pair.key));
  std::unique_ptr<net::Stream> asking = MUST(dial(old_pair));
  ASSERT_OK(asking->Write("GET /swap HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_GT(MUST(asking->Read(buffer)), 0u);
  ASSERT_TRUE(Eventually([&] { return dial(new_pair).has_value(); }));
  EXPECT_THAT(PresentedSubject(listening.Ports().https_port), HasSubstr("CN = new"));
  EXPECT_FALSE(dial(old_pair));

  // The stream that was open goes on.
  std::string later;
  while (later.find("data: 30") == std::string::npos) {
    const size_t count = MUST(stream->Read(buffer));
    ASSERT_GT(count, 0u);
    later.append(buffer.data(), count);
  }

  // A pair that does not load leaves the one presented in place, and a later good one is taken.
  ASSERT_OK(WriteFile(folder.Path("c.key"), "broken"));
  registry.ShutdownHttpsServer(true);
  // Nothing shows a swap that did not happen; give it twice its delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(dial(new_pair));
  ASSERT_OK(WriteFile(folder.Path("c.crt"), old_pair.certificate));
  ASSERT_OK(WriteFile(folder.Path("c.key"), old_pair.key));
  registry.ShutdownHttpsServer(true);
  EXPECT_TRUE(Eventually([&] { return dial(old_pair).has_value(); }));
}

TEST(ListenersTest, PlainRequestsAreRedirectedOnlyWhileHttpsRuns) {
  const http::Handler answer = [](http::Request&) { return http::TextResponse("served"); };
  const auto plain_exchange = [](uint16_t port, std::string_view target = "/api/x?a=1") {
    std::unique_ptr<net::Stream> stream = MUST(net::Dial(
        Context().WithTimeout(std::chrono::seconds(20)), fmt::format("127.0.0.1:{}", port)));
    MUST(stream->Write(fmt::format(
        "GET {} HTTP/1.1\r\nHost: hub.local:8080\r\nConnection: close\r\n\r\n", target)));
    std::string reply;
    std::array<char, 4096> buffer;
    while (const size_t count = MUST(stream->Read(buffer))) reply.append(buffer.data(), count);
    return reply;
  };

  HttpsRegistry registry;
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const net::KeyPair pair = net::MakeTestCertificate();
  ASSERT_OK(WriteFile(folder.Path("c.crt"), pair.certificate));
  ASSERT_OK(WriteFile(folder.Path("c.key"), pair.key));
  {
    // The plain listener needs a port of its own choosing, which another program may take
    // before it binds; then it is left out, and the test tries another port.
    std::optional<Listening> both;
    for (int attempt = 0; attempt < 10 && (!both || both->Ports().http_port == 0); ++attempt) {
      both.reset();
      both.emplace(ListenerSettings{.http_port = FreePort(),
                                    .https_port = 0,
                                    .certificate_file = folder.Path("c.crt"),
                                    .key_file = folder.Path("c.key")},
                   http::Wrap(RedirectToHttps(true), answer), registry);
    }
    ASSERT_NE(both->Ports().http_port, 0);
    const std::string reply = plain_exchange(both->Ports().http_port);
    EXPECT_THAT(reply, HasSubstr("301 Moved Permanently"));
    EXPECT_THAT(reply, HasSubstr("Location: https://hub.local:8080/api/x?a=1"));
    // An authority checks its challenges over plain HTTP, with the port in the host.
    EXPECT_THAT(plain_exchange(both->Ports().http_port, "/.well-known/acme-challenge/t0k-en_"),
                HasSubstr("served"));
  }
  const Listening plain_only({.http_port = 0}, http::Wrap(RedirectToHttps(false), answer),
                             registry);
  EXPECT_THAT(plain_exchange(plain_only.Ports().http_port), HasSubstr("served"));
}

}  // namespace
}  // namespace velmor::admin

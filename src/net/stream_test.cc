/*
 * Drives addresses, streams, listeners and datagrams over real loopback and unix sockets within
 * one process. Small messages rest in the kernel's buffers, so one thread can play both ends in
 * turn. Where a write has to block, the test sends far more than those buffers take, in a task or
 * under a time limit.
 */
#include "net/stream.h"

#include <sys/stat.h>

#include <thread>

#include "base/file.h"
#include "base/task.h"
#include "net/listener.h"
#include "net/udp.h"
#include "support/expect.h"

namespace velmor::net {
namespace {

TEST(AddressTest, SplitsAndJoins) {
  for (const std::string address : {"example.org:80", "[::1]:443", ":8080"}) {
    const HostPort parts = MUST(SplitHostPort(address));
    EXPECT_EQ(JoinHostPort(parts.host, parts.port), address);
  }
  // In turn: no port, no port after the brackets, an IPv6 address without brackets, an unclosed
  // bracket, a port above 65535, and a service name in place of a number.
  for (const char* address : {"host", "[::1]", "::1:80", "[::1:80", "h:65536", "h:http"}) {
    EXPECT_FALSE(Resolve({}, address)) << address;
  }
  EXPECT_EQ(IpAddress::Parse("::ffff:127.0.0.2")->ToString(), "127.0.0.2");
  EXPECT_TRUE(IpAddress::Parse("127.9.9.9")->IsLoopback());
  EXPECT_FALSE(IpAddress::Parse("1.2.3"));
}

TEST(AddressTest, GlobalUnicastLeavesOutWhatStaysOnTheLinkOrIsNoOneHost) {
  for (const char* global : {"10.13.0.1", "192.168.1.20", "8.8.8.8", "2001:db8::1", "fd00::5"}) {
    EXPECT_TRUE(IpAddress::Parse(global)->IsGlobalUnicast()) << global;
  }
  for (const char* other : {"127.0.0.1", "169.254.3.4", "239.255.255.250", "255.255.255.255",
                            "0.0.0.0", "::", "::1", "fe80::1", "ff02::1"}) {
    EXPECT_FALSE(IpAddress::Parse(other)->IsGlobalUnicast()) << other;
  }
}

TEST(StreamTest, DialsByNameAndClosesOneDirection) {
  const Listener listener = MUST(Listener::Tcp("127.0.0.1:0"));
  // The listener has only the IPv4 address. Where localhost also gives ::1, that attempt is
  // refused and Dial() goes on to the next address.
  const auto client = MUST(Dial({}, JoinHostPort("localhost", listener.Port())));
  const auto server = MUST(listener.Accept({}));
  EXPECT_EQ(server->RemoteEndpoint(), client->LocalEndpoint());

  ASSERT_OK(client->Write("question"));
  // ReadAll() below returns only at the end of the stream, which this brings while the answer can
  // still come back.
  client->CloseWrite();
  EXPECT_EQ(MUST(ReadAll(*server)), "question");
  ASSERT_OK(server->Write("answer"));
  EXPECT_EQ(MUST(ReadExactly(*client, 6)), "answer");
}

TEST(StreamTest, ReportsRefusalAndBusyPort) {
  std::string address;
  {
    const Listener listener = MUST(Listener::Tcp("127.0.0.1:0"));
    address = JoinHostPort("127.0.0.1", listener.Port());
    EXPECT_EQ(ErrorText(Listener::Tcp(address)),
              "listen tcp " + address + ": bind: address already in use");
  }
  EXPECT_EQ(ErrorText(Dial({}, address)), "dial tcp " + address + ": connect: connection refused");
}

TEST(StreamTest, WaitsEndByDeadlineContextOrClose) {
  const auto [near, far] = MUST(StreamPair());
  Stream& stream = *near;
  char byte[1];

  stream.SetDeadline(DeadlineAfter(10ms));
  EXPECT_TRUE(stream.Read(byte).Is(kErrDeadlineExceeded));
  stream.SetDeadline(kNoDeadline);

  const CancelableContext context = Context().WithCancel();
  stream.SetContext(context);
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context&) { return stream.Write(std::string(1 << 24, 'x')); }));
  // The 16 MiB do not fit the socket's buffers, so the write has to wait. A byte received shows
  // that it has begun, and the cancellation meets it under way.
  ASSERT_OK(far->Read(byte));
  context.Cancel();
  EXPECT_TRUE(tasks.Wait().Is(kErrCanceled));

  stream.SetContext({});
  // Whether Close() comes before this read or during it, the result is the same, so nothing has to
  // wait for the read to start.
  ASSERT_OK(tasks.Spawn([&](const Context&) { EXPECT_TRUE(stream.Read(byte).Is(kErrClosed)); }));
  stream.Close();
  tasks.Stop();
  EXPECT_EQ(ErrorText(far->Write("x")), "write: broken pipe");
}

TEST(StreamTest, AnEagerWriteEndsWithItsLimitsOnlyWhenItHasToWait) {
  const auto [near, far] = MUST(StreamPair());
  const CancelableContext ended = Context().WithCancel();
  ended.Cancel();
  near->SetWriteContext(ended);
  near->SetWriteDeadline(DeadlineAfter(-1s));
  ASSERT_OK(near->WriteEagerly("whole"));
  EXPECT_EQ(MUST(ReadExactly(*far, 5)), "whole");
  // Both limits have ended, but the context is checked before the deadline, so its error is the
  // one reported.
  EXPECT_TRUE(near->Write("x").Is(kErrCanceled));

  const auto [other, silent] = MUST(StreamPair());
  other->SetWriteDeadline(DeadlineAfter(50ms));
  EXPECT_TRUE(other->WriteEagerly(std::string(1 << 24, 'x')).Is(kErrDeadlineExceeded));
}

TEST(StreamTest, AWriteEndsAtItsStallBoundOnlyWhenThePeerTakesNothing) {
  // The peer takes a few kilobytes every 20 ms: the whole write lasts far longer than the bound,
  // but the peer is never still for so long, even on a loaded machine.
  const auto [near, far] = MUST(StreamPair());
  near->SetWriteStallTimeout(1s);
  // At no more than 4096 bytes a read, 512 KiB takes at least 128 reads, or some 2.5 s of pauses
  // against a bound of 1 s.
  constexpr size_t kSize = 1 << 19;
  TaskGroup tasks;
  ASSERT_OK(tasks.Spawn([&](const Context&) {
    const Status written = near->Write(std::string(kSize, 'x'));
    near->Close();  // Whatever its outcome, the reader sees the end.
    return written;
  }));
  far->SetReadDeadline(DeadlineAfter(30s));
  size_t received = 0;
  char buffer[4096];
  Result<size_t> count;
  while (received < kSize && (count = far->Read(buffer)) && *count > 0) {
    received += *count;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_OK(tasks.Wait());

  // One that stops taking ends the write.
  const auto [other, still] = MUST(StreamPair());
  other->SetWriteStallTimeout(100ms);
  // No deadline is set here, so only the stall bound can end this write, once the buffers are full
  // and nobody reads.
  EXPECT_TRUE(other->Write(std::string(2 * kSize, 'x')).Is(kErrDeadlineExceeded));
}

TEST(ListenerTest, ReplacesOnlyAnAbandonedSocketFile) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path("socket");
  ASSERT_OK(WriteFile(path, "precious"));
  EXPECT_FALSE(Listener::Unix(path));
  ASSERT_OK(Remove(path));

  // Makes a socket file with nobody bound to it, such as a process that died leaves behind; a
  // listener may take its place.
  ASSERT_EQ(mknod(path.c_str(), S_IFSOCK | 0600, 0), 0);
  {
    const Listener listener = MUST(Listener::Unix(path));
    EXPECT_FALSE(Listener::Unix(path));
    EXPECT_OK(DialUnix({}, path));
  }
  EXPECT_FALSE(PathExists(path));
}

TEST(UdpTest, ExchangesDatagramsAndEmptiesTheSocketAfterAStop) {
  const UdpSocket server = MUST(UdpSocket::Bind("127.0.0.1:0"));
  const UdpSocket client = MUST(UdpSocket::Connect({}, JoinHostPort("localhost", server.Port())));
  std::string buffer(kMaxDatagramSize, '\0');

  ASSERT_OK(client.Send({}, std::string(kMaxDatagramSize, 'x')));
  const UdpSocket::Datagram datagram = MUST(server.Receive({}, buffer));
  EXPECT_EQ(datagram.data.size(), kMaxDatagramSize);

  ASSERT_OK(server.SendTo({}, "last", datagram.sender));
  const Context ended = Context().WithTimeout(0s);
  // A datagram that has arrived is given out even under an ended context; the retries only allow
  // for its delivery. Once the socket is empty, the context's error comes through.
  EXPECT_TRUE(Eventually([&] { return client.Receive(ended, buffer).has_value(); }));
  EXPECT_TRUE(client.Receive(ended, buffer).Is(kErrDeadlineExceeded));
}

TEST(UdpTest, SendsManyDatagramsInOrderAndStopsAtTheFirstThatCannotGo) {
  const UdpSocket server = MUST(UdpSocket::Bind("127.0.0.1:0"));
  const UdpSocket client = MUST(UdpSocket::Connect({}, JoinHostPort("127.0.0.1", server.Port())));
  std::string buffer(kMaxDatagramSize + 1, '\0');

  const std::string too_big(kMaxDatagramSize + 1, 'x');
  const std::string_view datagrams[] = {"one", "", "three", too_big, "five"};
  // Three go, the empty one included, and the count stops at the oversized one. A call that begins
  // with that one fails, so a caller has to step over it to send "five".
  EXPECT_EQ(MUST(client.SendSome({}, datagrams)), 3);
  EXPECT_FALSE(client.SendSome({}, std::span(datagrams).subspan(3)));
  EXPECT_EQ(MUST(client.SendSome({}, std::span(datagrams).subspan(4))), 1);
  for (const std::string_view expected : {"one", "", "three", "five"}) {
    EXPECT_EQ(MUST(server.Receive({}, buffer)).data, expected);
  }
}

}  // namespace
}  // namespace velmor::net

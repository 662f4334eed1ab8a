// The cases that need a broker which misbehaves. The system tests use a real one.

#include "net/mqtt/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/bytes.h"
#include "base/channel.h"
#include "base/clock_testing.h"
#include "base/task.h"
#include "net/listener.h"
#include "support/expect.h"

namespace velmor::mqtt {
namespace {

using testing::StartsWith;

constexpr char kAccepted[] = "20 02 00 00";
constexpr char kPing[] = "C0 00";
constexpr char kDisconnect[] = "E0 00";

// The broker's end of a connection. Packets are dumps, and shorter than 128 bytes.
struct Peer {
  std::string Receive() const {
    const std::string head = MUST(ReadExactly(*stream, 2));
    return DumpBytes(head + MUST(ReadExactly(*stream, ByteAt(head, 1))));
  }
  void Send(std::string_view dump) const { EXPECT_OK(stream->Write(BytesFromDump(dump))); }

  std::unique_ptr<net::Stream> stream;
};

// A dump of a PUBLISH to "t" with `payload_size` bytes of payload.
std::string Publish(int qos, uint16_t id, size_t payload_size) {
  std::string body = ByteWriter(ByteOrder::kBig).Uint16(1).Take() + "t";
  if (qos > 0) body += ByteWriter(ByteOrder::kBig).Uint16(id).Take();
  body += std::string(payload_size, 'x');
  std::string packet(1, static_cast<char>(0x30 | qos << 1));
  for (size_t length = body.size();;) {
    const auto byte = static_cast<uint8_t>(length % 128);
    length /= 128;
    packet += static_cast<char>(length > 0 ? byte | 0x80 : byte);
    if (length == 0) break;
  }
  return DumpBytes(packet + body);
}

class MqttClientTest : public testing::Test {
 protected:
  Peer Accept() { return {MUST(listener_.Accept(context_))}; }

  Peer Admit() {
    Peer peer = Accept();
    EXPECT_THAT(peer.Receive(), StartsWith("10"));
    peer.Send(kAccepted);
    return peer;
  }

  // Calls the client on a task, while the test plays the broker.
  void Begin(std::function<Status(const Context&)> call) {
    if (!client_) client_ = MUST(Client::Create(options_));
    task_.emplace(context_);
    ASSERT_OK(task_->Spawn(std::move(call)));
  }
  Status Finish() { return task_->Wait(); }

  Peer Connect() {
    Begin([this](const Context& context) { return client_->Connect(context); });
    Peer peer = Admit();
    EXPECT_OK(Finish());
    return peer;
  }

  // Makes the handler take each message only when `permits_` has an entry.
  void HandleOnPermit() {
    options_.on_message = [this](const Context& context, Message message) -> Status {
      TRY(arrived_.Send(context, std::move(message.payload)));
      TRY(permits_.Receive(context));
      return {};
    };
  }

  const Context context_ = Context().WithTimeout(60s);
  const net::Listener listener_ = MUST(net::Listener::Tcp("127.0.0.1:0"));
  TestClock clock_;
  Channel<std::string> arrived_{8};
  Channel<bool> permits_{8};
  ClientOptions options_{.server = {"127.0.0.1", listener_.Port()}, .clock = &clock_};
  std::unique_ptr<Client> client_;
  std::optional<TaskGroup> task_;
};

TEST_F(MqttClientTest, FallsBackToTheOlderVersion) {
  for (const std::string_view refusal : {"20 02 00 01", ""}) {
    Begin([this](const Context& context) { return client_->Connect(context); });
    {
      const Peer newer = Accept();
      EXPECT_THAT(BytesFromDump(newer.Receive()), testing::HasSubstr("MQTT\x04"));
      newer.Send(refusal);
    }
    const Peer older = Accept();
    EXPECT_THAT(BytesFromDump(older.Receive()), testing::HasSubstr("MQIsdp\x03"));
    older.Send(kAccepted);
    EXPECT_OK(Finish());
  }
}

TEST_F(MqttClientTest, AcknowledgesOnlyWhatTheHandlerHasTaken) {
  HandleOnPermit();
  const Peer broker = Connect();
  broker.Send("32 06 0001 74 0007 61  32 06 0001 74 0008 62");

  permits_.TrySend(true);
  EXPECT_EQ(broker.Receive(), "40 02 00 07");
  EXPECT_EQ(MUST(arrived_.Receive(context_)), "a");
  EXPECT_EQ(MUST(arrived_.Receive(context_)), "b");

  Begin([this](const Context& context) { return client_->Publish(context, {.topic = "t"}); });
  EXPECT_EQ(broker.Receive(), "30 03 00 01 74");
  EXPECT_OK(Finish());

  Begin([this](const Context&) {
    client_->Disconnect();
    return Status();
  });
  EXPECT_EQ(broker.Receive(), kDisconnect);
}

// Messages of each QoS reach the handler in the order in which the library would hand them on, a
// message of QoS 2 at its release, also when the packets come a byte at a time; one that the
// library would refuse ends the connection.
TEST_F(MqttClientTest, HandsOnMessagesOfEveryQosInOrder) {
  std::mutex mutex;
  std::string handled;
  options_.on_message = [&](const Context& /*context*/, const Message& message) {
    const std::lock_guard lock(mutex);
    handled += message.payload + std::to_string(message.qos) + (message.retain ? "r " : " ");
    return Status();
  };
  const Peer broker = Connect();

  broker.Send("32 06 0001 74 0007 61  34 06 0001 74 0008 62  31 04 0001 74 63  62 02 0008");
  EXPECT_EQ(broker.Receive(), "40 02 00 07");
  EXPECT_EQ(broker.Receive(), "50 02 00 08");
  EXPECT_EQ(broker.Receive(), "70 02 00 08");
  for (const char byte :
       BytesFromDump("34 06 0001 74 0009 64  62 02 0009  32 06 0001 74 000A 65")) {
    broker.Send(DumpBytes(std::string(1, byte)));
  }
  EXPECT_EQ(broker.Receive(), "50 02 00 09");
  EXPECT_EQ(broker.Receive(), "70 02 00 09");
  EXPECT_EQ(broker.Receive(), "40 02 00 0A");
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(handled, "a1 c0r b2 d2 e1 ");
  }

  broker.Send("32 04 0000 000B");  // Without a topic.
  EXPECT_TRUE(client_->AwaitLoss(context_).Is(kErrConnectionLost));
  const std::lock_guard lock(mutex);
  EXPECT_EQ(handled, "a1 c0r b2 d2 e1 ");
}

TEST_F(MqttClientTest, KeepsPingingWhileTheHandlerWaitsAndGivesUpOnSilence) {
  HandleOnPermit();
  options_.keep_alive = 100ms;
  options_.ping_timeout = 900ms;
  const Peer broker = Connect();

  broker.Send("30 04 0001 74 61");
  for (int i = 0; i < 12; ++i) EXPECT_EQ(broker.Receive(), kPing);

  permits_.TrySend(true);
  EXPECT_EQ(client_->AwaitLoss(context_).Text(), "pingresp not received, disconnecting");
}

// A reload may end a subscription's context at any moment. The connection must still end with a
// DISCONNECT: a broker that is hung up on while it sends again what a kept session left unfinished
// may send messages again that it has already released.
TEST_F(MqttClientTest, AContextThatEndsBeforeASendLeavesTheConnectionWhole) {
  const Peer broker = Connect();
  const CancelableContext ended = context_.WithCancel();
  ended.Cancel();
  EXPECT_TRUE(client_->Subscribe(ended, "t", 1).Is(kErrCanceled));
  EXPECT_TRUE(client_->Publish(ended, {.topic = "t", .qos = 1}).Is(kErrCanceled));

  Begin([this](const Context&) {
    client_->Disconnect();
    return Status();
  });
  EXPECT_EQ(broker.Receive(), kDisconnect);
  EXPECT_OK(Finish());
}

TEST_F(MqttClientTest, ReportsASubscriptionThatIsRefusedOrNotAnswered) {
  options_.timeout = 1s;
  const Peer broker = Connect();
  const auto subscribe = [this](const Context& context) {
    return client_->Subscribe(context, "t", 1);
  };

  Begin(subscribe);
  EXPECT_EQ(broker.Receive(), "82 06 00 01 00 01 74 01");
  broker.Send("90 03 0001 80");
  EXPECT_EQ(ErrorText(Finish()), "refused by the broker");

  Begin(subscribe);
  EXPECT_TRUE(Finish().Is(kErrTimeout));
}

TEST_F(MqttClientTest, WaitsForAConsentThatIsQueuedBehindStoredMessages) {
  HandleOnPermit();
  options_.timeout = 1s;
  const Peer broker = Connect();
  broker.Send("30 04 0001 74 61");
  EXPECT_EQ(MUST(arrived_.Receive(context_)), "a");

  Begin([this](const Context& context) { return client_->Subscribe(context, "t", 1); });
  EXPECT_THAT(broker.Receive(), StartsWith("82"));
  broker.Send("90 03 0001 01");
  EXPECT_TRUE(task_->Wait(context_.WithTimeout(1500ms)).Is(kErrDeadlineExceeded));

  permits_.TrySend(true);
  EXPECT_OK(Finish());
}

TEST_F(MqttClientTest, RepeatsAnUnacknowledgedMessageAfterWaitsThatDouble) {
  Peer broker = Connect();
  Begin([this](const Context& context) {
    return client_->Publish(context, {.topic = "t", .payload = "a", .qos = 1});
  });
  EXPECT_EQ(broker.Receive(), "32 06 00 01 74 00 01 61");

  for (const int seconds : {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 600, 600}) {
    broker.Send("20 02 00 03");
    broker = {};
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(seconds * 1s - 1ms);
    ASSERT_TRUE(clock_.AwaitSleepers()) << seconds;
    clock_.Advance(1ms);
    broker = Accept();
    EXPECT_THAT(broker.Receive(), StartsWith("10"));
  }

  broker.Send(kAccepted);
  EXPECT_EQ(broker.Receive(), "3A 06 00 01 74 00 01 61");
  broker.Send("40 02 0001");
  EXPECT_OK(Finish());
}

// The packets of an exchange of QoS 2 for each identifier in [first, last].
std::string ForEach(std::string_view packet, int first, int last) {
  std::string packets;
  for (int id = first; id <= last; ++id) packets += fmt::format(fmt::runtime(packet), id);
  return packets;
}
constexpr char kMessage[] = "34 06 0001 74 00 {0:02X} {0:02X} ";
constexpr char kMessageAgain[] = "3C 06 0001 74 00 {0:02X} {0:02X} ";
constexpr char kReceived[] = "50 02 00 {:02X} ";
constexpr char kRelease[] = "62 02 00 {:02X} ";
constexpr char kComplete[] = "70 02 00 {:02X} ";

// Connections that end before the broker hears the answers make it send messages and releases
// again; each message must still be handed on once, and every release be answered.
TEST_F(MqttClientTest, HandsOnEachMessageOfQos2OnceAcrossLostConnections) {
  std::mutex mutex;
  std::string handled;
  options_.clean_session = false;
  options_.on_message = [&](const Context& /*context*/, const Message& message) {
    const std::lock_guard lock(mutex);
    handled += message.payload;
    return Status();
  };
  const auto reconnect = [this] {
    Begin([this](const Context& context) { return client_->Connect(context); });
    Peer peer = Accept();
    EXPECT_THAT(peer.Receive(), StartsWith("10"));
    peer.Send("20 02 01 00");  // The session is present.
    EXPECT_OK(Finish());
    return peer;
  };
  const auto receive = [](const Peer& peer, int count) {
    std::string packets;
    for (int i = 0; i < count; ++i) packets += peer.Receive() + " ";
    return packets;
  };

  {
    // The broker hears the answers for 1-15 only, and then of the completions only those of 1-5.
    const Peer broker = Connect();
    broker.Send(ForEach(kMessage, 1, 25));
    EXPECT_EQ(receive(broker, 25), ForEach(kReceived, 1, 25));
    broker.Send(ForEach(kRelease, 1, 10));
    EXPECT_EQ(receive(broker, 10), ForEach(kComplete, 1, 10));
  }
  {
    // This connection ends before the releases of the repeated messages.
    const Peer broker = reconnect();
    // The messages come a byte at a time, as a packet may be cut anywhere.
    broker.Send(ForEach(kRelease, 6, 15));
    for (const char byte : BytesFromDump(ForEach(kMessageAgain, 16, 25))) {
      broker.Send(DumpBytes(std::string(1, byte)));
    }
    EXPECT_EQ(receive(broker, 20), ForEach(kComplete, 6, 15) + ForEach(kReceived, 16, 25));
  }
  {
    // Here the completions are lost again.
    const Peer broker = reconnect();
    broker.Send(ForEach(kRelease, 16, 25));
    EXPECT_EQ(receive(broker, 10), ForEach(kComplete, 16, 25));
  }
  const Peer broker = reconnect();
  broker.Send(ForEach(kRelease, 16, 25) + ForEach(kMessage, 26, 30));
  EXPECT_EQ(receive(broker, 15), ForEach(kComplete, 16, 25) + ForEach(kReceived, 26, 30));
  broker.Send(ForEach(kRelease, 26, 30));
  EXPECT_EQ(receive(broker, 5), ForEach(kComplete, 26, 30));

  std::string expected;
  for (char id = 1; id <= 30; ++id) expected += id;
  const std::lock_guard lock(mutex);
  EXPECT_EQ(DumpBytes(handled), DumpBytes(expected));
}

}  // namespace
}  // namespace velmor::mqtt

namespace velmor::mqtt {
namespace {

// Each message past the bound is acknowledged as QoS 1 and 2 ask and never handed on; the messages
// after it are. Any other packet of that length ends the connection.
TEST_F(MqttClientTest, DropsAMessageLongerThanItsBoundAndAcknowledgesIt) {
  std::mutex mutex;
  std::string handled;
  std::vector<size_t> dropped;
  options_.max_message_size = 200;
  options_.on_message = [&](const Context& /*context*/, const Message& message) {
    const std::lock_guard lock(mutex);
    handled += message.payload + " ";
    return Status();
  };
  options_.on_dropped = [&](size_t size) {
    const std::lock_guard lock(mutex);
    dropped.push_back(size);
  };
  const Peer broker = Connect();

  broker.Send(Publish(1, 7, 300));
  EXPECT_EQ(broker.Receive(), "40 02 00 07");
  broker.Send(Publish(2, 8, 300));
  EXPECT_EQ(broker.Receive(), "50 02 00 08");
  broker.Send("62 02 0008");
  EXPECT_EQ(broker.Receive(), "70 02 00 08");
  broker.Send(Publish(0, 0, 300) + Publish(1, 9, 3) + Publish(1, 10, 192));
  EXPECT_EQ(broker.Receive(), "40 02 00 09");
  EXPECT_EQ(broker.Receive(), "40 02 00 0A");
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(handled, "xxx " + std::string(192, 'x') + " ");
    EXPECT_EQ(dropped, (std::vector<size_t>{308, 308, 306}));
  }

  broker.Send("90 AD 02" + DumpBytes(std::string(301, '\0')));
  const Error lost = client_->AwaitLoss(context_);
  EXPECT_TRUE(lost.Is(kErrConnectionLost));
  EXPECT_THAT(lost.Text(), testing::HasSubstr("a packet of 304 bytes from the broker is longer"));
}

}  // namespace
}  // namespace velmor::mqtt

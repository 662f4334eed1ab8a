#include "platform/bus/mux/session.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/bytes.h"
#include "base/channel.h"
#include "base/task.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::mux {
namespace {

// A client's session, whose peer is the test itself at the other end of the wire.
class SessionTest : public testing::Test {
 protected:
  void Start(Settings settings = {.keep_alive = 1h, .silence = 1h}) {
    auto [near, far] = MUST(net::StreamPair(context_));
    wire_ = std::move(far);
    session_ = std::make_shared<Session>(std::move(near), Role::kClient, settings);
    MUST(running_.Spawn([this](const Context& context) -> Status {
      return session_->Run(context, [this](auto stream) { accepted_.TrySend(std::move(stream)); });
    }));
  }

  Status Send(FrameCommand command, uint32_t stream, std::string_view data = {}) {
    std::string frame;
    AppendFrame(frame, command, stream, data);
    return wire_->Write(frame);
  }

  std::unique_ptr<Stream> Accept(uint32_t id) {
    MUST(Send(FrameCommand::kOpen, id));
    MUST(Send(FrameCommand::kData, id, "!"));
    std::unique_ptr<Stream> stream = MUST(accepted_.Receive(context_));
    MUST(ReadExactly(*stream, 1));
    return stream;
  }

  const Context context_ = Context().WithTimeout(60s);
  std::unique_ptr<net::Stream> wire_;
  std::shared_ptr<Session> session_;
  Channel<std::unique_ptr<Stream>> accepted_{10};
  TaskGroup running_{context_};
};

TEST_F(SessionTest, FramesAStream) {
  Start();
  const auto stream = MUST(session_->Open(context_));
  ASSERT_OK(stream->Write("hi"));
  ASSERT_OK(stream->Close());
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 26))),
            "01 00 00 00 03 00 00 00 01 02 02 00 03 00 00 00 68 69 01 01 00 00 03 00 00 00");
  EXPECT_TRUE(stream->Write("more").Is(kErrStreamClosed));
}

TEST_F(SessionTest, WhatArrivedBeforeThePeerLeftStaysReadable) {
  Start();
  const auto stream = Accept(2);
  ASSERT_OK(Send(FrameCommand::kData, 2, "last "));
  ASSERT_OK(Send(FrameCommand::kData, 4, "for nobody"));
  ASSERT_OK(Send(FrameCommand::kData, 2, "words"));
  wire_.reset();

  EXPECT_TRUE(running_.Wait().Is(kErrEndOfStream));
  EXPECT_EQ(MUST(ReadAll(*stream)), "last words");
  EXPECT_FALSE(session_->Open(context_));
}

TEST_F(SessionTest, AParkedStreamIsAcceptedAgainOrClosedForItsOwner) {
  Start();
  ASSERT_TRUE(Accept(2)->Park());
  ASSERT_OK(Send(FrameCommand::kData, 2, "more"));
  const auto resumed = MUST(accepted_.Receive(context_));
  EXPECT_EQ(MUST(ReadExactly(*resumed, 2)), "mo");
  EXPECT_FALSE(resumed->Park());
  EXPECT_EQ(MUST(ReadExactly(*resumed, 2)), "re");
  ASSERT_TRUE(resumed->Park());

  ASSERT_OK(Send(FrameCommand::kEnd, 2));
  Accept(4).reset();
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 16))),
            "01 01 00 00 02 00 00 00 01 01 00 00 04 00 00 00");
}

// Opening a stream costs the peer eight bytes, and this end far more until the stream is used.
TEST_F(SessionTest, APeerHoldsOnlySoManyStreamsOnWhichItHasSentNothing) {
  Start();
  std::string openings;
  for (uint32_t id = 2; id <= 2048; id += 2) AppendFrame(openings, FrameCommand::kOpen, id);
  ASSERT_OK(wire_->Write(openings));
  ASSERT_OK(Send(FrameCommand::kOpen, 4000));
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 8))), "01 01 00 00 A0 0F 00 00");
  ASSERT_OK(Send(FrameCommand::kData, 4000, "lost"));

  // A stream that is written on makes room for another.
  ASSERT_OK(Send(FrameCommand::kData, 2, "a"));
  EXPECT_EQ(MUST(ReadExactly(*MUST(accepted_.Receive(context_)), 1)), "a");
  ASSERT_OK(Send(FrameCommand::kOpen, 4002));
  ASSERT_OK(Send(FrameCommand::kData, 4002, "b"));
  EXPECT_EQ(MUST(ReadExactly(*MUST(accepted_.Receive(context_)), 1)), "b");
}

// A peer that waits for the end of a stream that it ended itself is told at once, whether the
// stream was parked between messages or its holder gave up in the middle of one.
TEST_F(SessionTest, AnswersThePeersEndAtOnce) {
  Start();
  ASSERT_TRUE(Accept(2)->Park());
  ASSERT_OK(Send(FrameCommand::kEnd, 2));
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 8))), "01 01 00 00 02 00 00 00");

  const auto held = Accept(4);
  ASSERT_OK(Send(FrameCommand::kEnd, 4));
  EXPECT_EQ(MUST(ReadAll(*held)), "");
  ASSERT_OK(held->Close());
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 8))), "01 01 00 00 04 00 00 00");
}

// A stream given up to await its input comes back, with all that has arrived, once more has come
// than its holder had seen, the peer has ended it, or the session has ended; at once when it has.
TEST_F(SessionTest, AStreamThatAwaitsInputIsResumedWhenThereIsMore) {
  Start();
  Channel<std::unique_ptr<Stream>> resumed(4);
  const auto resume = [&](std::unique_ptr<Stream> stream) { resumed.TrySend(std::move(stream)); };

  auto stream = Accept(2);
  ASSERT_OK(stream->Write("asked"));
  ASSERT_OK(Send(FrameCommand::kData, 2, "ab"));
  EXPECT_EQ(MUST(ReadExactly(*stream, 1)), "a");
  ASSERT_OK(stream->AwaitInput(1, resume));
  EXPECT_EQ(DumpBytes(MUST(ReadExactly(*wire_, 13))), "01 02 05 00 02 00 00 00 61 73 6B 65 64");
  EXPECT_TRUE(resumed.Receive(context_.WithTimeout(50ms)).Is(kErrDeadlineExceeded));
  ASSERT_OK(Send(FrameCommand::kData, 2, "cd"));
  stream = MUST(resumed.Receive(context_));
  EXPECT_EQ(stream->Buffered(), "bcd");
  EXPECT_FALSE(stream->HasAllInput());

  ASSERT_OK(stream->AwaitInput(3, resume));
  ASSERT_OK(Send(FrameCommand::kEnd, 2));
  stream = MUST(resumed.Receive(context_));
  EXPECT_TRUE(stream->HasAllInput());
  EXPECT_EQ(MUST(ReadAll(*stream)), "bcd");
  ASSERT_OK(stream->AwaitInput(0, resume));
  EXPECT_TRUE(MUST(resumed.Receive(context_))->HasAllInput());

  ASSERT_OK(MUST(session_->Open(context_))->AwaitInput(0, resume));
  session_->Close();
  stream = MUST(resumed.Receive(context_));
  EXPECT_TRUE(stream->HasAllInput());
  EXPECT_TRUE(ReadAll(*stream).Is(kErrSessionClosed));
}

TEST_F(SessionTest, StopsReadingWhileFullAndGoesOnWhenAStreamIsDropped) {
  Start();
  auto hoarder = Accept(2);
  const auto other = Accept(4);
  const std::string piece(kMaxFrameData, 'x');
  for (int count = 0; count < 128; ++count) ASSERT_OK(Send(FrameCommand::kData, 2, piece));
  ASSERT_OK(Send(FrameCommand::kData, 4, "late"));
  ASSERT_OK(Send(FrameCommand::kOpen, 6));
  ASSERT_OK(Send(FrameCommand::kEnd, 6));
  EXPECT_TRUE(accepted_.Receive(context_.WithTimeout(100ms)).Is(kErrDeadlineExceeded));

  hoarder.reset();
  EXPECT_EQ(MUST(ReadExactly(*other, 4)), "late");
}

// Two writers, each taking its echo, and a reader of what the peer sends, all at once: every byte
// arrives once and in its order.
TEST_F(SessionTest, WritersAndAReaderAtOnceLoseAndReorderNothing) {
  Start();
  const auto incoming = Accept(2);
  constexpr int kMessages = 2000;
  const auto numbered = [&](std::string_view label) {
    std::string all;
    for (int number = 0; number < kMessages; ++number) all += fmt::format("{}{};", label, number);
    return all;
  };

  TaskGroup ends(context_);
  Channel<std::string> heard(3);
  for (const std::string label : {"a", "b"}) {
    ASSERT_OK(ends.Spawn([&, label](const Context& context) -> Status {
      const auto stream = TRY(session_->Open(context));
      for (int number = 0; number < kMessages; ++number) {
        TRY(stream->Write(fmt::format("{}{};", label, number)));
        TRY(stream->Flush());
      }
      heard.TrySend(TRY(ReadExactly(*stream, numbered(label).size())));
      return stream->Close();
    }));
  }
  ASSERT_OK(ends.Spawn([&](const Context&) -> Status {
    heard.TrySend(TRY(ReadAll(*incoming)));
    return {};
  }));

  // The peer echoes what each writer sends, and sends its own numbers meanwhile.
  std::map<uint32_t, std::string> received;
  size_t writers_ended = 0;
  int fed = 0;
  while (writers_ended < 2) {
    const Frame frame = MUST(ReadFrame(*wire_));
    if (frame.command == FrameCommand::kData) {
      received[frame.stream] += frame.data;
      ASSERT_OK(Send(FrameCommand::kData, frame.stream, frame.data));
      if (fed < kMessages) {
        ASSERT_OK(Send(FrameCommand::kData, 2, fmt::format("c{};", fed++)));
      }
    } else if (frame.command == FrameCommand::kEnd) {
      ++writers_ended;
    }
  }
  while (fed < kMessages) ASSERT_OK(Send(FrameCommand::kData, 2, fmt::format("c{};", fed++)));
  ASSERT_OK(Send(FrameCommand::kEnd, 2));
  ASSERT_OK(ends.Wait());

  std::set<std::string> expected = {numbered("a"), numbered("b"), numbered("c")};
  std::set<std::string> taken;
  for (int count = 0; count < 3; ++count) taken.insert(MUST(heard.Receive(context_)));
  EXPECT_TRUE(taken == expected);
  ASSERT_EQ(received.size(), 2U);
  for (const auto& [id, bytes] : received) EXPECT_TRUE(expected.contains(bytes)) << id;
}

TEST_F(SessionTest, AWriterThatGivesUpLeavesWholeFrames) {
  Start();
  const auto stream = MUST(session_->Open(context_.WithTimeout(100ms)));
  EXPECT_TRUE(stream->Write(std::string(50'000'000, 'x')).Is(kErrDeadlineExceeded));

  EXPECT_EQ(MUST(ReadFrame(*wire_)).command, FrameCommand::kOpen);
  Frame frame = MUST(ReadFrame(*wire_));
  while (frame.command == FrameCommand::kData) frame = MUST(ReadFrame(*wire_));
  EXPECT_EQ(frame.command, FrameCommand::kEnd);
}

TEST_F(SessionTest, SendersWaitOnlyOnceTheQueueThatTheyAreGivenIsFull) {
  Start({.keep_alive = 1h, .silence = 1h, .send_queue = size_t{4} << 20});
  const std::string sent(size_t{2} << 20, 'x');
  const auto stream = MUST(session_->Open(context_.WithTimeout(100ms)));
  ASSERT_OK(stream->Write(sent));
  ASSERT_OK(stream->Close());

  std::string received;
  while (received.size() < sent.size()) received += MUST(ReadFrame(*wire_)).data;
  EXPECT_TRUE(received == sent);
}

// A stream that must not wait for room sends even when the connection is full: its frames are
// queued behind the others', and leave whole and in order once the peer reads again.
TEST_F(SessionTest, AStreamThatMustNotWaitIsQueuedBeyondTheLimit) {
  Start();
  const auto filler = MUST(session_->Open(context_.WithTimeout(100ms)));
  EXPECT_TRUE(filler->Write(std::string(size_t{4} << 20, 'x')).Is(kErrDeadlineExceeded));
  const auto urgent = MUST(session_->Open(context_.WithTimeout(100ms)));
  EXPECT_FALSE(urgent->HasRoomToSend());
  urgent->SetWaitsForRoom(false);
  ASSERT_OK(urgent->Write("now"));
  ASSERT_OK(urgent->Flush());
  ASSERT_OK(urgent->Close());

  std::vector<FrameCommand> urgent_frames;
  std::string said;
  while (urgent_frames.size() < 3) {
    Frame frame = MUST(ReadFrame(*wire_));
    if (frame.stream != 5) continue;
    urgent_frames.push_back(frame.command);
    said += frame.data;
  }
  EXPECT_EQ(urgent_frames,
            (std::vector{FrameCommand::kOpen, FrameCommand::kData, FrameCommand::kEnd}));
  EXPECT_EQ(said, "now");
}

// Over TLS, frames that came with the tail of the previous read may already be held above the
// socket, which then stays quiet: they are read without waiting for more to arrive, and so is the
// end of the connection that follows them.
TEST_F(SessionTest, ReadsFramesThatTheTlsLayerHoldsWithoutWaiting) {
  const net::KeyPair identity = net::MakeTestCertificate();
  const net::TlsContext server = MUST(net::TlsContext::ForServer({.identity = identity}));
  auto [near, far] = MUST(net::StreamPair(context_));
  TaskGroup handshake;
  MUST(handshake.Spawn([&](const Context&) { return near->AcceptTls(server); }));
  ASSERT_OK(far->ConnectTls(MUST(net::TlsContext::ForClient({.roots = identity.certificate})),
                            "localhost"));
  ASSERT_OK(handshake.Wait());

  // Each write is a record of its own, and all of them are there before the session reads.
  std::string opening;
  AppendFrame(opening, FrameCommand::kOpen, 2);
  AppendFrame(opening, FrameCommand::kData, 2, "one ");
  ASSERT_OK(far->Write(opening));
  for (std::string_view word : {"two ", "three"}) {
    std::string frame;
    AppendFrame(frame, FrameCommand::kData, 2, word);
    ASSERT_OK(far->Write(frame));
  }
  session_ = std::make_shared<Session>(std::move(near), Role::kClient,
                                       Settings{.keep_alive = 1h, .silence = 1h});
  MUST(running_.Spawn([this](const Context& context) -> Status {
    return session_->Run(context.WithTimeout(10s),
                         [this](auto stream) { accepted_.TrySend(std::move(stream)); });
  }));

  const auto stream = MUST(accepted_.Receive(context_));
  EXPECT_EQ(MUST(ReadExactly(*stream, 8)), "one two ");
  // A peer that leaves right after its last frame.
  far.reset();
  EXPECT_TRUE(running_.Wait().Is(kErrEndOfStream));
  EXPECT_EQ(MUST(ReadAll(*stream)), "three");
}

// It counts the waits that it lets begin, and lets none begin while it refuses.
class CountingWatcher : public WaitWatcher {
 public:
  Status BeginWait() override {
    if (refuses) return Error("no waiting");
    ++begun;
    return {};
  }
  void EndWait() override { ++ended; }

  std::atomic<bool> refuses = false;
  std::atomic<int> begun = 0;
  std::atomic<int> ended = 0;
};

TEST_F(SessionTest, TellsAWatcherOfEachReadThatWaitsForThePeer) {
  Start();
  const auto stream = Accept(2);
  const auto watcher = std::make_shared<CountingWatcher>();
  stream->WatchWaits(watcher);

  ASSERT_OK(Send(FrameCommand::kData, 2, "ab"));
  while (stream->Buffered().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(MUST(ReadExactly(*stream, 2)), "ab");
  EXPECT_EQ(watcher->begun, 0);

  TaskGroup reading(context_);
  MUST(reading.Spawn([&](const Context&) -> Status {
    TRY(ReadExactly(*stream, 1));
    return {};
  }));
  while (watcher->begun == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(watcher->ended, 0);
  ASSERT_OK(Send(FrameCommand::kData, 2, "c"));
  ASSERT_OK(reading.Wait());
  EXPECT_EQ(watcher->ended, 1);

  watcher->refuses = true;
  EXPECT_EQ(ErrorText(ReadExactly(*stream, 1)), "no waiting");
  EXPECT_EQ(watcher->begun, 1);
}

// Even while it keeps the connection alive: its senders would otherwise wait for good.
TEST_F(SessionTest, EndsWhenThePeerStopsTakingWhatIsSent) {
  Start({.keep_alive = 1h, .silence = 1h, .stall = 200ms});
  const auto stream = MUST(session_->Open(context_));
  TaskGroup writing(context_);
  MUST(writing.Spawn(
      [&](const Context&) { return stream->Write(std::string(size_t{8} << 20, 'x')); }));
  ASSERT_OK(Send(FrameCommand::kKeepAlive, 0));

  EXPECT_TRUE(running_.Wait().Is(kErrPeerStalled));
  EXPECT_FALSE(writing.Wait());
}

// Reading steadily, but so slowly that a sender waits for room past the bound.
TEST_F(SessionTest, EndsWhenThePeerTakesWhatIsSentTooSlowly) {
  Start({.keep_alive = 1h, .silence = 1h, .stall = 300ms});
  TaskGroup reading(context_);
  MUST(reading.Spawn([&](const Context& context) -> Status {
    std::array<char, 4096> piece;
    while (TRY(wire_->Read(piece)) > 0) TRY(context.Sleep(20ms));
    return {};
  }));
  const auto stream = MUST(session_->Open(context_));
  EXPECT_TRUE(stream->Write(std::string(size_t{8} << 20, 'x')).Is(kErrPeerStalled));
  EXPECT_TRUE(running_.Wait().Is(kErrPeerStalled));
}

TEST_F(SessionTest, SendsKeepAlives) {
  Start({.keep_alive = 5ms, .silence = 1h});
  for (int count = 0; count < 3; ++count) {
    EXPECT_EQ(MUST(ReadFrame(*wire_)).command, FrameCommand::kKeepAlive);
  }
}

// Also after a frame, once the session waits for the socket before it reads again.
TEST_F(SessionTest, EndsOnSilence) {
  Start({.keep_alive = 1h, .silence = 200ms});
  ASSERT_OK(Send(FrameCommand::kKeepAlive, 0));
  EXPECT_TRUE(running_.Wait().Is(kErrPeerSilent));
  EXPECT_EQ(MUST(ReadAll(*wire_)), "");
}

TEST_F(SessionTest, EndsOnAnotherVersion) {
  Start();
  const auto stream = Accept(2);
  ASSERT_OK(wire_->Write(BytesFromDump("02 03 00 00 00 00 00 00")));
  EXPECT_EQ(ErrorText(ReadAll(*stream)), "invalid protocol");
}

}  // namespace
}  // namespace velmor::mux

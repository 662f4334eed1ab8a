/*
 * Runs RtspClient against scripted servers inside the test process. Each server is given a
 * function that turns a request into reply bytes, and media frames are appended to the PLAY reply
 * or written to the stream later. Dial carries out the whole exchange up to PLAY; after that the
 * frames reach the test through the client's Packets queue, and stops and codec changes through
 * its Signals queue. The tests then compare the requests the server recorded with what a camera
 * expects to see. Waits carry a time limit, so a client that delivers nothing fails a test instead
 * of hanging it.
 */
#include "net/rtsp/client.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>

#include "base/clock_testing.h"
#include "base/encoding.h"
#include "base/text.h"
#include "net/http/digest.h"
#include "net/rtsp/server_testing.h"
#include "net/tls_testing.h"
#include "support/expect.h"

namespace velmor::rtsp {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The video track comes without parameter sets, so a test that needs a full codec record has to
// send them in the stream. The audio has no rtpmap line and relies on the static payload type 0,
// which is PCM mu-law.
constexpr std::string_view kH264Description =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n";

// All frames carry the timestamp 9000, which is 100 ms on the 90 kHz video clock. Only the
// sequence number tells them apart in time.
std::string RtpFrame(int channel, uint16_t sequence, std::string_view payload) {
  return TestRtpFrame(channel, sequence, 9000, payload);
}

// A camera behind Digest that sends H.264 on the channels 4-5 once it plays.
std::string DigestCamera(const TestRequest& request, net::Stream& stream) {
  const auto authorization = request.headers.find("Authorization");
  // Only a DESCRIBE without credentials is challenged. OPTIONS passes without them, which fixes
  // the request order that the first test expects.
  if (request.method == "DESCRIBE" && authorization == request.headers.end()) {
    return TestReply(request, "401 Unauthorized",
                     "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
  }
  if (request.method == "DESCRIBE") {
    return TestReply(request, "200 OK", "Content-Type: application/sdp\r\n", kH264Description);
  }
  if (request.method == "SETUP") {
    // The client asks for the channels 0-1 and is given 4-5, so it gets frames only if it goes by
    // the reply. The session header also carries a timeout that must not be sent back as part of
    // the id.
    return TestReply(
        request, "200 OK",
        "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: 77;timeout=60\r\n");
  }
  if (request.method == "PLAY") {
    // The frames follow the reply in the same write, so bytes read past the end of the reply must
    // be kept as the start of the stream. The low five bits of the first payload byte are the NAL
    // type: 0x65 gives 5, a key frame, and 0x41 gives 1, an ordinary picture.
    std::string reply = TestReply(request);
    reply += RtpFrame(4, 1,
                      "\x65"
                      "key");
    reply += RtpFrame(4, 2,
                      "\x41"
                      "next");
    (void)stream;
    return reply;
  }
  return TestReply(request);
}

TEST(RtspClientTest, AnswersDigestAndSetsUpTheVideoOnTheChannelsTheServerChose) {
  const ScriptedServer server(DigestCamera);
  auto client =
      MUST(RtspClient::Dial({}, {.url = server.Url("admin:se%22cret@"), .disable_audio = true}));
  const Packet first = MUST(client->Packets().Receive(Context().WithTimeout(10s)));
  const Packet second = MUST(client->Packets().Receive(Context().WithTimeout(10s)));
  EXPECT_TRUE(first.is_key_frame);
  // The start of the data is the unit's length as four big-endian bytes, 4 for 0x65 and "key". The
  // size 8 is spelled out because the literal begins with NUL bytes, where a plain C string would
  // end.
  EXPECT_EQ(first.data, std::string("\0\0\0\4\x65key", 8));
  EXPECT_FALSE(second.is_key_frame);
  EXPECT_EQ(first.time, 100ms);
  const std::vector<CodecData> codecs = client->Codecs();
  ASSERT_EQ(codecs.size(), 1u);
  EXPECT_EQ(codecs[0].type, CodecType::kH264);
  client->Close();

  // TEARDOWN gets no answer that the client waits for: the server may still be reading it.
  ASSERT_TRUE(Eventually([&] {
    const std::vector<TestRequest> seen = server.Requests();
    return !seen.empty() && seen.back().method == "TEARDOWN";
  }));
  const std::vector<TestRequest> requests = server.Requests();
  std::vector<std::string> methods;
  for (const TestRequest& request : requests) {
    methods.push_back(request.method);
    // The credentials from the URL belong in the Authorization header alone. The request line
    // carries the address without them.
    EXPECT_THAT(request.line, Not(HasSubstr("admin")));
    EXPECT_EQ(request.headers.at("User-Agent"), "Lavf58.76.100");
  }
  EXPECT_THAT(methods,
              testing::ElementsAre("OPTIONS", "DESCRIBE", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"));
  EXPECT_EQ(requests[0].headers.at("CSeq"), "1");
  EXPECT_THAT(requests[0].line, HasSubstr(fmt::format("{} RTSP/1.0", server.Url())));
  // The retry carries the RFC 2069 response; the audio was not set up.
  const std::string uri = server.Url();
  // The password is the decoded one: %22 in the URL stands for a quote, and a digest over the
  // escaped form would not match the camera's.
  const std::string expected = http::DigestResponse({.username = "admin",
                                                     .realm = "cam",
                                                     .password = "se\"cret",
                                                     .method = "DESCRIBE",
                                                     .uri = uri,
                                                     .nonce = "abc"});
  EXPECT_EQ(requests[2].headers.at("Authorization"),
            fmt::format(R"(Digest username="admin", realm="cam", nonce="abc", uri="{}", )"
                        R"(response="{}")",
                        uri, expected));
  // The control attribute "track1" is relative, so it is joined to the stream's address with a
  // slash.
  EXPECT_EQ(requests[3].line, fmt::format("SETUP {}/track1 RTSP/1.0", uri));
  EXPECT_EQ(requests[3].headers.at("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  // Just the id, with ";timeout=60" cut off.
  EXPECT_EQ(requests[4].headers.at("Session"), "77");
}

// A refusal has to come out of Dial as an error, whether it is a plain failure status or a 401
// that remains after the credentials were sent.
TEST(RtspClientTest, RefusedRequestsEndTheDial) {
  const ScriptedServer missing(
      [](const TestRequest& request, net::Stream&) { return TestReply(request, "404 Not Found"); });
  EXPECT_EQ(ErrorText(RtspClient::Dial({}, {.url = missing.Url()})),
            "Camera send statusRTSP/1.0 404 Not Found");

  // This server refuses every request, OPTIONS included, so the challenge already comes on the
  // first one.
  const ScriptedServer locked([](const TestRequest& request, net::Stream&) {
    return TestReply(request, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n");
  });
  EXPECT_EQ(ErrorText(RtspClient::Dial({}, {.url = locked.Url("a:b@")})),
            "RTSP Client Unauthorized 401");
  const std::vector<TestRequest> requests = locked.Requests();
  // One request without credentials and one with them. The second 401 ends the dial, so wrong
  // credentials cannot cause an endless loop of retries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.at("Authorization"), "Basic YTpi");

  // A user name that would end the header line.
  const ScriptedServer camera(DigestCamera);
  EXPECT_FALSE(RtspClient::Dial({}, {.url = camera.Url("a%0D%0AX:b@")}));
}

TEST(RtspClientTest, ChannelsFollowTheMediaSetUp) {
  // Dials a server with the given description and returns the Transport header of each SETUP along
  // with the number of codec records. The client is declared after the server and so goes away
  // before it.
  const auto setups = [](std::string description, bool disable_audio) {
    const ScriptedServer server([description](const TestRequest& request, net::Stream&) {
      if (request.method == "DESCRIBE") return TestReply(request, "200 OK", "", description);
      return TestReply(request);
    });
    auto client = MUST(RtspClient::Dial({}, {.url = server.Url(), .disable_audio = disable_audio}));
    std::vector<std::string> transports;
    for (const TestRequest& request : server.Requests()) {
      if (request.method == "SETUP") transports.push_back(request.headers.at("Transport"));
    }
    return std::pair(transports, client->Codecs().size());
  };
  // The audio stands first on purpose: the video's channels then show whether the media ahead of
  // it was counted.
  const std::string audio_first =
      "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:a\r\nm=video 0 RTP/AVP 96\r\n"
      "a=rtpmap:96 H264/90000\r\na=control:v\r\n";
  // Each track takes a pair of channels, the even one for RTP and the odd one for RTCP, so the
  // second track starts at 2.
  EXPECT_EQ(setups(audio_first, false),
            std::pair(std::vector<std::string>{"RTP/AVP/TCP;unicast;interleaved=0-1",
                                               "RTP/AVP/TCP;unicast;interleaved=2-3"},
                      size_t{2}));
  // With audio off, the skipped track uses up no channels and the video moves down to 0-1.
  EXPECT_EQ(setups(audio_first, true),
            std::pair(std::vector<std::string>{"RTP/AVP/TCP;unicast;interleaved=0-1"}, size_t{1}));
  // This server counts the channels of media that were not set up.
  EXPECT_EQ(setups(audio_first + "s=LaunchDigital\r\n", true),
            std::pair(std::vector<std::string>{"RTP/AVP/TCP;unicast;interleaved=2-3"}, size_t{1}));
}

TEST(RtspClientTest, RtspsChecksTheServersCertificateUnlessToldNotTo) {
  const net::TlsContext tls =
      MUST(net::TlsContext::ForServer({.identity = net::MakeTestCertificate()}));
  const ScriptedServer server(DigestCamera, tls);
  ASSERT_THAT(server.Url(), StartsWith("rtsps://"));
  // Nobody vouches for the test certificate.
  EXPECT_FALSE(RtspClient::Dial({}, {.url = server.Url("admin:x@"), .disable_audio = true}));
  // Same server and same credentials as in the refused dial. Only the skip flag differs, so it was
  // the certificate check that refused the first one.
  auto client = MUST(RtspClient::Dial(
      {}, {.url = server.Url("admin:x@"), .disable_audio = true, .insecure_skip_verify = true}));
  EXPECT_TRUE(MUST(client->Packets().Receive(Context().WithTimeout(10s))).is_key_frame);
}

// Plays H.264 on channel 0 and then writes `then`.
ScriptedServer::Answer PlayThen(std::string then) {
  // The text is captured by value because the returned function outlives this call and its
  // parameter.
  return [then](const TestRequest& request, net::Stream&) {
    if (request.method == "DESCRIBE") return TestReply(request, "200 OK", "", kH264Description);
    // Channel 0 fits the pair 0-1 that the client asks for on its first track.
    if (request.method == "PLAY") return TestReply(request) + then;
    return TestReply(request);
  };
}

// An interleaved stream has no marks to search for: once a byte is out of place, the next frame's
// start is unknown. The client must therefore stop and not guess, keeping the two frames that came
// before.
TEST(RtspClientTest, TheStreamEndsWhenItGetsOutOfStep) {
  // The literal is split because a hex escape takes in every hex digit after it, so "\x41a" would
  // be read as a single escape.
  std::string then = RtpFrame(0, 1,
                              "\x41"
                              "a");
  // The answer to a keep-alive is skipped, body and all; a stray byte is not.
  then += "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\nabc";
  // This frame is found only if exactly the three body bytes named by Content-Length were skipped.
  then += RtpFrame(0, 2,
                   "\x41"
                   "b");
  // Neither the '$' that opens a frame nor the start of a reply.
  then += "x";
  then += RtpFrame(0, 3,
                   "\x41"
                   "c");
  const ScriptedServer server(PlayThen(then));
  auto client = MUST(RtspClient::Dial({}, {.url = server.Url(), .disable_audio = true}));
  // The stop is awaited first. Only then is the packet count final and the check below free of a
  // race with the reader.
  EXPECT_EQ(MUST(client->Signals().Receive(Context().WithTimeout(10s))), kStreamStopped);
  EXPECT_EQ(client->Packets().Size(), 2u);
}

// What a consumer hears within `limit` once it starts listening: packets first, then signals, as
// the recordings take them.
struct Heard {
  size_t packets = 0;
  size_t codec_changes = 0;
  bool stopped = false;
};

Heard ListenUntilStopped(RtspClient& client, Duration limit) {
  const Context until = Context().WithTimeout(limit);
  Heard heard;
  while (!heard.stopped) {
    // The result is the position in this list, so the packets must stay first for the test against
    // 0 below.
    const Result<size_t> ready = WaitForAny(until, {&client.Packets(), &client.Signals()});
    // At the time limit the loop ends with `stopped` still false, which is how the caller learns
    // that the stop was never heard.
    if (!ready) break;
    if (*ready == 0) {
      if (client.Packets().TryReceive()) ++heard.packets;
      continue;
    }
    // An empty result equals neither signal, so the loop simply waits again.
    const std::optional<int> signal = client.Signals().TryReceive();
    if (signal == kCodecChanged) ++heard.codec_changes;
    heard.stopped = signal == kStreamStopped;
  }
  return heard;
}

// Codec changes and the stop share one queue. A listener that comes late must still hear the stop,
// however many changes were signalled before it.
TEST(RtspClientTest, TheEndOfAStreamIsHeardHoweverOftenItsCodecChanged) {
  // A camera that changes its parameter sets before every picture, as a peer may, and hangs up.
  const std::string first_sps =
      MUST(DecodeHex("6742c028d900780227e5c044000003000400000300503c60c920"));
  // One byte differs from the first set. That is enough, since the demuxer compares whole units.
  const std::string second_sps =
      MUST(DecodeHex("6742c01fd900780227e5c044000003000400000300503c60c920"));
  const std::string pps = MUST(DecodeHex("68ce3c80"));
  // The highest sequence number is 3 * 299 + 2 = 899, so the numbers run without a gap or a wrap.
  constexpr uint16_t kPictures = 300;
  std::string then;
  for (uint16_t i = 0; i < kPictures; ++i) {
    // The sets alternate, so each picture brings one change: the first when its PPS completes the
    // pair, the other 299 with their SPS. The repeated PPS changes nothing.
    then += RtpFrame(0, 3 * i, i % 2 == 0 ? first_sps : second_sps);
    then += RtpFrame(0, 3 * i + 1, pps);
    then += RtpFrame(0, 3 * i + 2,
                     "\x41"
                     "a");
  }
  const ScriptedServer server(
      [then](const TestRequest& request, net::Stream& stream) -> std::string {
        if (request.method == "DESCRIBE") return TestReply(request, "200 OK", "", kH264Description);
        if (request.method != "PLAY") return TestReply(request);
        // The reply is written here and not returned, so that the connection can be closed right
        // behind the last frame.
        if (stream.Write(TestReply(request) + then)) stream.Close();
        return {};
      });
  auto client = MUST(RtspClient::Dial({}, {.url = server.Url(), .disable_audio = true}));
  // The consumer is busy elsewhere (a slow disk, say) while the camera sends.
  ASSERT_TRUE(Eventually([&] { return client->Packets().Size() == kPictures; }));
  const Heard heard = ListenUntilStopped(*client, 1s);
  EXPECT_TRUE(heard.stopped) << heard.codec_changes << " codec changes heard";
  EXPECT_EQ(heard.packets, kPictures);
  // No exact count is asked for: of the 300 changes, a late listener needs to hear just one to
  // know that it must read the codecs again.
  EXPECT_GE(heard.codec_changes, 1u);
  // What changed is read from the session, which holds the last record.
  const std::vector<CodecData> codecs = client->Codecs();
  ASSERT_EQ(codecs.size(), 1u);
  // The last picture has the index 299, which is odd, so the second set is the one left standing.
  EXPECT_EQ(codecs[0].sps, second_sps);
}

// A reply head needs a size limit of its own, or a peer could make the client store header lines
// without end while Dial waits.
TEST(RtspClientTest, AReplyHeadThatNeverEndsIsRefused) {
  // Header lines of new names, as many as the camera can send until the client hangs up.
  const ScriptedServer server([](const TestRequest& request, net::Stream& stream) {
    // The CSeq is echoed so that the head counts as the answer to this request.
    if (!stream.Write(fmt::format("RTSP/1.0 200 OK\r\nCSeq: {}\r\n", request.headers.at("CSeq")))) {
      return std::string();
    }
    // The loop ends only when a write fails, that is, once the client has closed the connection.
    for (int line = 0; stream.Write(fmt::format("X-Field-{}: {}\r\n", line, std::string(100, 'v')));
         ++line) {
    }
    return std::string();
  });
  const Result<std::unique_ptr<RtspClient>> client = RtspClient::Dial({}, {.url = server.Url()});
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kErrTooLarge)) << ErrorText(client);
  EXPECT_THAT(ErrorText(client), HasSubstr("reply head too large"));
}

TEST(RtspClientTest, KeepsTheSessionAliveAfterTwentyFiveSeconds) {
  // Shared by the server's handler and the test body, hence atomic. It is declared before the
  // server so that it outlives the handler that refers to it.
  std::atomic<net::Stream*> playing = nullptr;
  const ScriptedServer server([&playing](const TestRequest& request, net::Stream& stream) {
    if (request.method == "DESCRIBE") return TestReply(request, "200 OK", "", kH264Description);
    if (request.method == "PLAY") playing = &stream;
    // The answer to the keep-alive comes inside the stream, before the next frame.
    if (request.headers.contains("Require")) {
      // Only the keep-alive carries a Require header, which is how this test tells it from the
      // first OPTIONS. Its reply has a body, so the client must skip that too before it can find
      // the frame behind it.
      return TestReply(request, "200 OK", "", "body") + RtpFrame(0, 9,
                                                                 "\x41"
                                                                 "after");
    }
    return TestReply(request);
  });
  TestClock clock;
  auto client =
      MUST(RtspClient::Dial({}, {.url = server.Url(), .disable_audio = true, .clock = &clock}));
  // Writes one frame and waits for its packet, so the client has read the frame by the time this
  // returns.
  const auto send = [&](uint16_t sequence) {
    MUST(playing.load()->Write(RtpFrame(0, sequence,
                                        "\x41"
                                        "a")));
    return MUST(client->Packets().Receive(Context().WithTimeout(10s))).data;
  };
  const auto keep_alives = [&server] {
    std::vector<TestRequest> found;
    for (const TestRequest& request : server.Requests()) {
      if (request.headers.contains("Require")) found.push_back(request);
    }
    return found;
  };
  ASSERT_NE(playing.load(), nullptr);
  (void)send(1);
  // Exactly 25 seconds is not yet enough: two more frames pass without a keep-alive. The next
  // second, 26 in all, brings it out.
  clock.Advance(25s);
  (void)send(2);
  (void)send(3);
  EXPECT_THAT(keep_alives(), testing::IsEmpty());
  clock.Advance(1s);
  (void)send(4);
  // The server records the request at its own pace, so the test has to poll for it.
  ASSERT_TRUE(Eventually([&] { return !keep_alives().empty(); }));
  const TestRequest keep_alive = keep_alives().front();
  EXPECT_EQ(keep_alive.line, fmt::format("OPTIONS {} RTSP/1.0", server.Url()));
  EXPECT_EQ(keep_alive.headers.at("Require"), "implicit-play");
  // The next packet is the frame from behind the reply: a length of 6 and then 6 bytes, 10 in all.
  // Neither the reply nor its body turned up as media.
  EXPECT_EQ(MUST(client->Packets().Receive(Context().WithTimeout(10s))).data,
            std::string("\0\0\0\6\x41"
                        "after",
                        10));
  // Still one: the wait starts anew after each keep-alive.
  EXPECT_EQ(keep_alives().size(), 1u);
}

TEST(RtspClientTest, AReaderThatNobodyEmptiesStops) {
  std::string then;
  // 2100 frames are more than the queue takes. The reader stops with 2001 packets waiting, so 99
  // frames are left over.
  for (uint16_t i = 0; i < 2100; ++i)
    then += RtpFrame(0, i,
                     "\x41"
                     "a");
  const ScriptedServer server(PlayThen(then));
  std::vector<std::string> lines;
  std::mutex mutex;
  auto client = MUST(RtspClient::Dial({}, {.debug = true,
                                           .diagnostic =
                                               [&](std::string_view line) {
                                                 // The callback can run on the client's reading
                                                 // thread while the test body uses `lines`. Both
                                                 // objects are declared before the client so that
                                                 // they outlive it.
                                                 const std::lock_guard lock(mutex);
                                                 lines.emplace_back(line);
                                               },
                                           .url = server.Url(),
                                           .disable_audio = true}));
  EXPECT_EQ(MUST(client->Signals().Receive(Context().WithTimeout(10s))), kStreamStopped);
  EXPECT_EQ(client->Packets().Size(), 2001u);
  // Closed before the lock is taken, so that a line reported during the close can still get the
  // mutex.
  client->Close();
  const std::lock_guard lock(mutex);
  EXPECT_THAT(lines, testing::Contains("RTSP Client OutgoingPacket Chanel Full"));
}

}  // namespace
}  // namespace velmor::rtsp

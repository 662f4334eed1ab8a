#include "net/rtsp/client.h"

#include <gmock/gmock.h>

#include <mutex>

#include "base/text.h"
#include "net/http/digest.h"
#include "net/listener.h"
#include "support/expect.h"

namespace velmor::rtsp {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct Request {
  std::string line;
  std::string method;
  std::map<std::string, std::string> headers;
};

// Answers each request with what `answer` gives for it, on one connection at a time, and may
// write to the stream afterwards (after PLAY, say).
class ScriptedServer {
 public:
  using Answer = std::function<std::string(const Request&, net::Stream& stream)>;

  explicit ScriptedServer(Answer answer)
      : listener_(MUST(net::Listener::Tcp("127.0.0.1:0"))), answer_(std::move(answer)) {
    MUST(tasks_.Spawn([this](const Context& context) -> Status {
      while (true) {
        const auto stream = TRY(listener_.Accept(context));
        BufferedReader input(*stream);
        while (true) {
          Request request;
          for (std::string line = TRY(input.ReadLine()); line != "\r\n" && !line.empty();
               line = TRY(input.ReadLine())) {
            const std::string_view text = TrimRight(line, "\r\n");
            if (request.line.empty()) {
              request.line = text;
              request.method = Cut(text, " ").before;
            } else {
              const Halves field = Cut(text, ": ");
              request.headers[std::string(field.before)] = field.after;
            }
          }
          if (request.line.empty()) break;
          {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const std::string reply = answer_(request, *stream);
          if (!reply.empty()) TRY(stream->Write(reply));
        }
      }
    }));
  }

  std::string Url(std::string_view credentials = "") const {
    return fmt::format("rtsp://{}127.0.0.1:{}/stream", credentials, listener_.Port());
  }

  std::vector<Request> Requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  net::Listener listener_;
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  TaskGroup tasks_;
};

std::string Reply(const Request& request, std::string_view status = "200 OK",
                  std::string_view headers = "", std::string_view body = "") {
  std::string reply =
      fmt::format("RTSP/1.0 {}\r\nCSeq: {}\r\n{}", status, request.headers.at("CSeq"), headers);
  if (!body.empty()) reply += fmt::format("Content-Length: {}\r\n", body.size());
  return reply + "\r\n" + std::string(body);
}

constexpr std::string_view kH264Description =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\na=control:track2\r\n";

std::string RtpFrame(int channel, uint16_t sequence, std::string_view payload) {
  std::string rtp = {'\x80',
                     96,
                     static_cast<char>(sequence >> 8),
                     static_cast<char>(sequence),
                     0,
                     0,
                     0x23,
                     0x28,
                     0,
                     0,
                     0,
                     1};
  rtp += payload;
  return std::string{'$', static_cast<char>(channel), static_cast<char>(rtp.size() >> 8),
                     static_cast<char>(rtp.size())} +
         rtp;
}

// A camera behind Digest that sends H.264 on the channels 4-5 once it plays.
std::string DigestCamera(const Request& request, net::Stream& stream) {
  const auto authorization = request.headers.find("Authorization");
  if (request.method == "DESCRIBE" && authorization == request.headers.end()) {
    return Reply(request, "401 Unauthorized",
                 "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
  }
  if (request.method == "DESCRIBE") {
    return Reply(request, "200 OK", "Content-Type: application/sdp\r\n", kH264Description);
  }
  if (request.method == "SETUP") {
    return Reply(request, "200 OK",
                 "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\nSession: 77;timeout=60\r\n");
  }
  if (request.method == "PLAY") {
    std::string reply = Reply(request);
    reply += RtpFrame(4, 1,
                      "\x65"
                      "key");
    reply += RtpFrame(4, 2,
                      "\x41"
                      "next");
    (void)stream;
    return reply;
  }
  return Reply(request);
}

TEST(RtspClientTest, AnswersDigestAndSetsUpTheVideoOnTheChannelsTheServerChose) {
  const ScriptedServer server(DigestCamera);
  auto client =
      MUST(RtspClient::Dial({}, {.url = server.Url("admin:se%22cret@"), .disable_audio = true}));
  const Packet first = MUST(client->Packets().Receive(Context().WithTimeout(10s)));
  const Packet second = MUST(client->Packets().Receive(Context().WithTimeout(10s)));
  EXPECT_TRUE(first.is_key_frame);
  EXPECT_EQ(first.data, std::string("\0\0\0\4\x65key", 8));
  EXPECT_FALSE(second.is_key_frame);
  EXPECT_EQ(first.time, 100ms);
  const std::vector<CodecData> codecs = client->Codecs();
  ASSERT_EQ(codecs.size(), 1u);
  EXPECT_EQ(codecs[0].type, CodecType::kH264);
  client->Close();

  const std::vector<Request> requests = server.Requests();
  std::vector<std::string> methods;
  for (const Request& request : requests) {
    methods.push_back(request.method);
    EXPECT_THAT(request.line, Not(HasSubstr("admin")));
    EXPECT_EQ(request.headers.at("User-Agent"), "Lavf58.76.100");
  }
  EXPECT_THAT(methods,
              testing::ElementsAre("OPTIONS", "DESCRIBE", "DESCRIBE", "SETUP", "PLAY", "TEARDOWN"));
  EXPECT_EQ(requests[0].headers.at("CSeq"), "1");
  EXPECT_THAT(requests[0].line, HasSubstr(fmt::format("{} RTSP/1.0", server.Url())));
  // The retry carries the RFC 2069 response; the audio was not set up.
  const std::string uri = server.Url();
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
  EXPECT_EQ(requests[3].line, fmt::format("SETUP {}/track1 RTSP/1.0", uri));
  EXPECT_EQ(requests[3].headers.at("Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_EQ(requests[4].headers.at("Session"), "77");
}

TEST(RtspClientTest, RefusedRequestsEndTheDial) {
  const ScriptedServer missing(
      [](const Request& request, net::Stream&) { return Reply(request, "404 Not Found"); });
  EXPECT_EQ(ErrorText(RtspClient::Dial({}, {.url = missing.Url()})),
            "Camera send statusRTSP/1.0 404 Not Found");

  const ScriptedServer locked([](const Request& request, net::Stream&) {
    return Reply(request, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n");
  });
  EXPECT_EQ(ErrorText(RtspClient::Dial({}, {.url = locked.Url("a:b@")})),
            "RTSP Client Unauthorized 401");
  const std::vector<Request> requests = locked.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.at("Authorization"), "Basic YTpi");

  // A user name that would end the header line.
  const ScriptedServer camera(DigestCamera);
  EXPECT_FALSE(RtspClient::Dial({}, {.url = camera.Url("a%0D%0AX:b@")}));
}

// Plays H.264 on channel 0 and then writes `then`.
ScriptedServer::Answer PlayThen(std::string then) {
  return [then](const Request& request, net::Stream&) {
    if (request.method == "DESCRIBE") return Reply(request, "200 OK", "", kH264Description);
    if (request.method == "PLAY") return Reply(request) + then;
    return Reply(request);
  };
}

TEST(RtspClientTest, TheStreamEndsWhenItGetsOutOfStep) {
  std::string then = RtpFrame(0, 1,
                              "\x41"
                              "a");
  // The answer to a keep-alive is skipped, body and all; a stray byte is not.
  then += "RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: 3\r\n\r\nabc";
  then += RtpFrame(0, 2,
                   "\x41"
                   "b");
  then += "x";
  then += RtpFrame(0, 3,
                   "\x41"
                   "c");
  const ScriptedServer server(PlayThen(then));
  auto client = MUST(RtspClient::Dial({}, {.url = server.Url(), .disable_audio = true}));
  EXPECT_EQ(MUST(client->Signals().Receive(Context().WithTimeout(10s))), kStreamStopped);
  EXPECT_EQ(client->Packets().Size(), 2u);
}

TEST(RtspClientTest, AReaderThatNobodyEmptiesStops) {
  std::string then;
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
                                                 const std::lock_guard lock(mutex);
                                                 lines.emplace_back(line);
                                               },
                                           .url = server.Url(),
                                           .disable_audio = true}));
  EXPECT_EQ(MUST(client->Signals().Receive(Context().WithTimeout(10s))), kStreamStopped);
  EXPECT_EQ(client->Packets().Size(), 2001u);
  client->Close();
  const std::lock_guard lock(mutex);
  EXPECT_THAT(lines, testing::Contains("RTSP Client OutgoingPacket Chanel Full"));
}

}  // namespace
}  // namespace velmor::rtsp

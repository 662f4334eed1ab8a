// For tests and benchmarks of RTSP clients: a scripted server on a free loopback port, and RTP
// payloads of real pictures.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"
#include "net/listener.h"
#include "net/stream.h"
#include "net/tls.h"

namespace velmor::rtsp {

struct TestRequest {
  std::string line;
  std::string method;
  std::map<std::string, std::string> headers;
};

// Answers each request with what `answer` gives, one connection at a time. `answer` may also
// write to the stream itself (frames after PLAY, say) and return nothing; a failed write ends the
// connection.
class ScriptedServer {
 public:
  using Answer = std::function<std::string(const TestRequest&, net::Stream& stream)>;

  // With `tls`, each connection begins with a handshake and URLs are "rtsps".
  explicit ScriptedServer(Answer answer, std::optional<net::TlsContext> tls = std::nullopt);
  ~ScriptedServer();

  // "rtsp://<credentials>127.0.0.1:<port>/stream", or "rtsps://...".
  std::string Url(std::string_view credentials = "") const;

  std::vector<TestRequest> Requests() const;

 private:
  net::Listener listener_;
  Answer answer_;
  std::optional<net::TlsContext> tls_;
  mutable std::mutex mutex_;
  std::vector<TestRequest> requests_;
  TaskGroup tasks_;
};

// "RTSP/1.0 <status>", the request's CSeq, `headers` (each line with its CR LF), and a body.
std::string TestReply(const TestRequest& request, std::string_view status = "200 OK",
                      std::string_view headers = "", std::string_view body = "");

// An interleaved frame on `channel` with one RTP packet.
std::string TestRtpFrame(int channel, uint16_t sequence, uint32_t stamp, std::string_view payload,
                         bool marker = false, uint8_t payload_type = 96);

// The interleaved frames that carry one JPEG picture (baseline, standard Huffman tables, 4:2:0,
// sides a multiple of 8) as RFC 2435 type 1 with its tables in band, `fragment` bytes a packet.
std::vector<std::string> JpegRtpFrames(std::string_view jpeg, int channel, uint16_t& sequence,
                                       uint32_t stamp, size_t fragment = 1400);

// A session description of one JPEG video stream.
inline constexpr std::string_view kJpegDescription =
    "v=0\r\nm=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:track1\r\n";

// A camera that sends `picture` (as JpegRtpFrames() takes it) every `gap` after PLAY, with a clock
// of 10 pictures a second, until `lasting` has passed (then it hangs up) or the client leaves. A
// gap of 0 sends flat out.
ScriptedServer::Answer JpegCamera(std::string picture, Duration gap = 100ms, Duration lasting = 1h);

// A picture of `width` x `height` from a real encoder, as JpegRtpFrames() needs.
std::string TestJpeg(int width, int height);

}  // namespace velmor::rtsp

/*
 * Plays the server's side of RTSP for tests, and builds the bytes that it sends. One background
 * task accepts a connection, reads its requests, records each and passes it to the `Answer`
 * callback, whose text goes back to the client. JpegCamera() makes such a callback: it answers
 * with TestReply() and, after PLAY, streams what JpegRtpFrames() cuts from a picture and
 * TestRtpFrame() wraps. The recorded requests are shared with the test's thread under a mutex.
 */
#include "net/rtsp/server_testing.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::rtsp {

// Port 0 lets the system pick a free port, which Url() reads back. The task starts in the body,
// when the members that it uses have been built.
ScriptedServer::ScriptedServer(Answer answer, std::optional<net::TlsContext> tls)
    : listener_(*net::Listener::Tcp("127.0.0.1:0")),
      answer_(std::move(answer)),
      tls_(std::move(tls)) {
  (void)tasks_.Spawn([this](const Context& context) -> Status {
    while (true) {
      const auto stream = TRY(listener_.Accept(context));
      BufferedReader input(*stream);
      // The inner lambda gives TRY something to return from: a failed handshake, read or write
      // ends this connection alone, and the loop accepts the next. A failed Accept() ends the
      // task.
      const Status served = [&]() -> Status {
        if (tls_) TRY(stream->AcceptTls(*tls_));
        while (true) {
          TestRequest request;
          // Reads up to the blank line that closes the headers. Requests are taken to have no
          // body.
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
          // The stream has ended, or a blank line came first; either way the connection is over.
          if (request.line.empty()) return {};
          {
            // Recorded before the answer goes out, so a client that has its reply finds the
            // request in Requests(). The lock is not held while `answer_` runs, which may stream
            // for long.
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
          }
          const std::string reply = answer_(request, *stream);
          if (!reply.empty()) TRY(stream->Write(reply));
        }
      }();
      (void)served;
    }
  });
}

ScriptedServer::~ScriptedServer() { tasks_.Stop(); }

// `credentials` goes in as it is and so has to bring its own "@", as in "user:password@".
std::string ScriptedServer::Url(std::string_view credentials) const {
  return fmt::format("{}://{}127.0.0.1:{}/stream", tls_ ? "rtsps" : "rtsp", credentials,
                     listener_.Port());
}

std::vector<TestRequest> ScriptedServer::Requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::string TestReply(const TestRequest& request, std::string_view status, std::string_view headers,
                      std::string_view body) {
  // Header names are stored as the client wrote them, so only this exact spelling is found;
  // without it the reply carries "0".
  const auto sequence = request.headers.find("CSeq");
  std::string reply =
      fmt::format("RTSP/1.0 {}\r\nCSeq: {}\r\n{}", status,
                  sequence == request.headers.end() ? "0" : sequence->second, headers);
  if (!body.empty()) reply += fmt::format("Content-Length: {}\r\n", body.size());
  return reply + "\r\n" + std::string(body);
}

std::string TestRtpFrame(int channel, uint16_t sequence, uint32_t stamp, std::string_view payload,
                         bool marker, uint8_t payload_type) {
  // The fixed RTP header has 12 bytes: version 2 without extras, marker and payload type in one
  // byte (26 with the marker gives 0x9A), sequence, time stamp and a constant source number.
  std::string rtp = {'\x80', static_cast<char>((marker ? 0x80 : 0) | payload_type),
                     static_cast<char>(sequence >> 8), static_cast<char>(sequence)};
  for (int shift = 24; shift >= 0; shift -= 8) rtp += static_cast<char>(stamp >> shift);
  rtp.append(4, '\x01');
  rtp += payload;
  // The length leaves out these four bytes and has 16 bits, so a packet must stay below 65536
  // bytes. 1420 bytes give 0x05 0x8C.
  return std::string{'$', static_cast<char>(channel), static_cast<char>(rtp.size() >> 8),
                     static_cast<char>(rtp.size())} +
         rtp;
}

std::vector<std::string> JpegRtpFrames(std::string_view jpeg, int channel, uint16_t& sequence,
                                       uint32_t stamp, size_t fragment) {
  // The tables and the size from the headers, and the scan that follows them.
  std::string tables;
  int width = 0;
  int height = 0;
  std::string_view scan;
  // Starts behind the two bytes of the start marker. A segment's length counts its own two bytes
  // but not the marker: a length of 67 means a body of 65, and the next segment 69 bytes on.
  for (size_t position = 2; position + 4 <= jpeg.size();) {
    const auto marker = static_cast<uint8_t>(jpeg[position + 1]);
    const size_t length =
        static_cast<uint8_t>(jpeg[position + 2]) << 8 | static_cast<uint8_t>(jpeg[position + 3]);
    const std::string_view body = jpeg.substr(position + 4, length - 2);
    if (marker == 0xDB) {
      // Each 8-bit table is one byte of precision and number, which is dropped, and 64 values.
      for (size_t i = 0; i + 65 <= body.size(); i += 65) tables += body.substr(i + 1, 64);
    } else if (marker == 0xC0) {
      height = static_cast<uint8_t>(body[1]) << 8 | static_cast<uint8_t>(body[2]);
      width = static_cast<uint8_t>(body[3]) << 8 | static_cast<uint8_t>(body[4]);
    } else if (marker == 0xDA) {
      // The scan has no length of its own, so the walk over segments must stop here and take the
      // rest.
      scan = jpeg.substr(position + 2 + length);
      break;
    }
    position += 2 + length;
  }
  if (tables.size() == 64) tables += tables;  // One table for both components.

  std::vector<std::string> frames;
  for (size_t offset = 0; offset < scan.size(); offset += fragment) {
    // The JPEG header: a 24-bit offset into the scan, type 1, quality 255 for tables in band, and
    // the sides in units of 8 pixels. 640 x 480 gives 80 and 60; a byte holds at most 2040 pixels.
    std::string payload = {0,
                           static_cast<char>(offset >> 16),
                           static_cast<char>(offset >> 8),
                           static_cast<char>(offset),
                           1,
                           static_cast<char>(255),
                           static_cast<char>(width / 8),
                           static_cast<char>(height / 8)};
    // The first fragment alone carries the tables, behind a header that announces 128 bytes. The
    // explicit 4 is needed because the literal begins with zero bytes.
    if (offset == 0) payload += std::string("\0\0\0\x80", 4) + tables;
    payload += scan.substr(offset, fragment);
    // The last fragment has the marker: 3000 bytes by 1400 start at 0, 1400 and 2800, and 2800 +
    // 1400 reaches the end. `sequence` runs on into the caller's next picture.
    frames.push_back(
        TestRtpFrame(channel, sequence++, stamp, payload, offset + fragment >= scan.size(), 26));
  }
  return frames;
}

ScriptedServer::Answer JpegCamera(std::string picture, Duration gap, Duration lasting) {
  return [picture, gap, lasting](const TestRequest& request, net::Stream& stream) -> std::string {
    if (request.method == "DESCRIBE") return TestReply(request, "200 OK", "", kJpegDescription);
    if (request.method != "PLAY") return TestReply(request);
    // Written here and not returned, because the reply has to precede the frames. Until the stream
    // ends, this callback keeps the server's task, so no further request is read.
    if (!stream.Write(TestReply(request))) return {};
    uint16_t sequence = 0;
    const Context limit = Context().WithTimeout(lasting);
    // 9000 ticks of the 90000 Hz clock are a tenth of a second, whatever `gap` is.
    for (uint32_t stamp = 0; !limit.Done(); stamp += 9000) {
      std::string frames;
      for (const std::string& frame : JpegRtpFrames(picture, 0, sequence, stamp)) frames += frame;
      if (!stream.Write(frames)) return {};
      if (gap > 0s && !limit.Sleep(gap)) break;
    }
    stream.Close();
    return {};
  };
}

std::string TestJpeg(int width, int height) {
  const Result<TemporaryFolder> folder = TemporaryFolder::Create();
  if (!folder) return {};
  const std::string path = folder->Path() + "/picture.jpg";
  // RFC 2435 does not transmit Huffman tables, so the encoder has to use the standard ones, and
  // 4:2:0 sampling to match type 1. If it cannot be run, the result is empty.
  const Result<std::string> made =
      CommandOutput({}, {{"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          fmt::format("testsrc=size={}x{}", width, height), "-frames:v", "1",
                          "-pix_fmt", "yuvj420p", "-huffman", "default", path}});
  if (!made) return {};
  return ReadFile(path).value_or("");
}

}  // namespace velmor::rtsp

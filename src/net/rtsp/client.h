// The RTSP 1.0 client (RFC 2326): one session that asks for the stream with RTP inside the RTSP
// connection (interleaved TCP), and hands its media on as packets.
//
//   auto client = TRY(rtsp::RtspClient::Dial(context, {.url = url, .disable_audio = true}));
//   while (auto packet = client->Packets().Receive(context)) ...
//   client->Close();
//
// Protocol code: it logs nothing. Diagnostic lines go to the options' hook when `debug` is on.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/io.h"
#include "base/task.h"
#include "net/rtsp/codec.h"
#include "net/rtsp/demuxer.h"
#include "net/rtsp/packet.h"
#include "net/stream.h"

namespace velmor::rtsp {

inline constexpr ErrorKind kErrUnauthorized{"RTSP Client Unauthorized 401"};
inline constexpr ErrorKind kErrCameraStatus{"Camera send status"};

// What is put on Signals().
enum Signal : int { kStreamStopped = 0, kCodecChanged = 1 };

struct RtspClientOptions {
  bool debug = false;
  // Where diagnostic lines go; by default the standard error, with date and time.
  std::function<void(std::string_view line)> diagnostic;
  // Credentials may be embedded.
  std::string url;
  Duration dial_timeout = 3s;
  // For each request and each frame read.
  Duration read_write_timeout = 5s;
  bool disable_audio = false;
  // Also queues every raw interleaved frame on ProxyFrames().
  bool outgoing_proxy = false;
  bool insecure_skip_verify = false;
  // Times the keep-alive, which goes out once more than 25 seconds have passed without one.
  Clock* clock = &Clock::System();
};

class RtspClient {
 public:
  // Connects and runs OPTIONS, DESCRIBE, SETUP for each wanted media and PLAY, then starts the
  // reader task. Fails with the parse error of the URL, the network's errors, kErrCameraStatus
  // ("Camera send status" and the status line), kErrUnauthorized, and a bad description.
  static Result<std::unique_ptr<RtspClient>> Dial(const Context& context,
                                                  RtspClientOptions options);

  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;
  ~RtspClient();  // Closes.

  // Sends TEARDOWN without waiting for its reply, closes the connection and waits for the reader
  // task, which puts kStreamStopped on Signals(). Any thread; only the first call counts.
  void Close();

  // The media packets, 3000 at most; the reader stops rather than wait for room.
  Channel<Packet>& Packets() { return packets_; }
  // kCodecChanged when the codec records changed since the last one was taken (changes that come
  // while one waits are folded into it: Codecs() holds the latest), then kStreamStopped once the
  // reader has ended, which always finds room.
  Channel<int>& Signals() { return signals_; }
  Channel<std::string>& ProxyFrames() { return proxy_frames_; }

  // The codec records of the media set up, in order; a packet's `idx` indexes them.
  std::vector<CodecData> Codecs() const;

  // The URL to set up a media with from its control attribute.
  std::string ControlTrack(std::string_view control) const;

  // The session description as the server sent it.
  const std::string& SdpRaw() const { return sdp_raw_; }

 private:
  struct Reply {
    std::map<std::string, std::string> headers;  // Values keep their leading blank.
  };

  explicit RtspClient(RtspClientOptions options);

  void Println(std::string_view line) const;
  Status Connect(const Context& context);
  Status Setup(const Context& context);
  Result<Reply> Request(const Context& context, std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& extra,
                        const std::string& uri, bool retry, bool await_reply);
  Status ReadReply(const Context& context, std::string_view method, Reply& reply, bool& challenged);
  void ReadStream(const Context& context);
  Status Send(std::string_view method,
              const std::vector<std::pair<std::string, std::string>>& extra, const std::string& uri,
              Duration timeout);

  RtspClientOptions options_;
  std::string url_;  // Without credentials, with a port.
  std::string control_;
  std::string username_, password_;
  std::string realm_, nonce_;
  std::string session_;
  bool digest_ = false;
  std::map<std::string, std::string> persistent_headers_;
  int sequence_ = 0;
  std::string sdp_raw_;
  std::vector<MediaDescription> medias_;
  int next_channel_ = 0;
  Demuxer::Setup setup_;

  std::unique_ptr<net::Stream> stream_;
  std::unique_ptr<BufferedReader> input_;
  std::mutex write_mutex_;  // Over `sequence_` and the writes of requests.
  std::unique_ptr<Demuxer> demuxer_;

  Channel<Packet> packets_{3000};
  Channel<int> signals_{100};
  Channel<std::string> proxy_frames_{3000};
  std::once_flag closed_;
  TaskGroup reader_;
};

}  // namespace velmor::rtsp

#include "net/rtsp/client.h"

#include <fmt/format.h>

#include <cstdio>

#include "base/encoding.h"
#include "base/html/scanner.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time.h"
#include "base/time_layout.h"
#include "net/http/digest.h"
#include "net/url.h"

namespace velmor::rtsp {
namespace {

constexpr std::string_view kUserAgent = "Lavf58.76.100";
constexpr std::string_view kDefaultPort = "554";
constexpr size_t kBufferSize = 4096;
constexpr size_t kMaxLine = 8192;
// A camera's reply head is a few hundred bytes; one that goes on past this is not a camera's.
constexpr size_t kMaxReplyHead = 64 * 1024;
constexpr size_t kMaxDescription = 1 << 20;
constexpr size_t kMaxInStreamReply = 768;
constexpr size_t kQueueStopLevel = 2000;
constexpr size_t kMinFrameSize = 12;
constexpr auto kKeepAliveAfter = std::chrono::seconds(25);
constexpr Duration kStatusPause = 1s;
constexpr Duration kCloseTimeout = 1s;

// The quoted value of `name` in a challenge: from after `name="` to the next quote.
std::string QuotedParameter(std::string_view header, std::string_view name) {
  const std::string marker = fmt::format("{}=\"", name);
  const size_t start = header.find(marker);
  if (start == std::string_view::npos) return {};
  const std::string_view rest = header.substr(start + marker.size());
  return std::string(rest.substr(0, rest.find('"')));
}

Result<size_t> ParseLength(std::string_view text) {
  return static_cast<size_t>(TRY(ParseInt<uint32_t>(TrimSpace(text))));
}

}  // namespace

RtspClient::RtspClient(RtspClientOptions options) : options_(std::move(options)) {
  persistent_headers_["User-Agent"] = std::string(kUserAgent);
}

RtspClient::~RtspClient() { Close(); }

void RtspClient::Println(std::string_view line) const {
  if (!options_.debug) return;
  if (options_.diagnostic) {
    options_.diagnostic(line);
    return;
  }
  const std::string text =
      fmt::format("{} {}\n", FormatTime(Time::Now().Local(), "2006/01/02 15:04:05"), line);
  std::fputs(text.c_str(), stderr);
}

Result<std::unique_ptr<RtspClient>> RtspClient::Dial(const Context& context,
                                                     RtspClientOptions options) {
  std::unique_ptr<RtspClient> client(new RtspClient(std::move(options)));
  net::Url url = TRY(net::Url::Parse(html::DecodeReferences(client->options_.url)));
  if (url.user) {
    client->username_ = url.user->name;
    client->password_ = url.user->password.value_or("");
    url.user.reset();
  }
  if (url.scheme != "rtsp" && url.scheme != "rtsps") url.scheme = "rtsp";
  if (url.Port().empty()) url.host = fmt::format("{}:{}", url.host, kDefaultPort);
  client->url_ = url.ToString();
  client->control_ = client->url_;

  const Status started = [&]() -> Status {
    net::DialOptions dial{.connect_timeout = client->options_.dial_timeout,
                          .handshake_timeout = client->options_.read_write_timeout};
    if (url.scheme == "rtsps") {
      dial.tls =
          TRY(net::TlsContext::ForClient({.verify = !client->options_.insecure_skip_verify}));
      dial.server_name = url.Hostname();
    }
    client->stream_ = TRY(net::Dial(context, url.host, dial));
    client->input_ = std::make_unique<BufferedReader>(*client->stream_, kBufferSize);
    TRY(client->Request(context, "OPTIONS", {}, client->url_, false, true));
    TRY(client->Request(context, "DESCRIBE", {{"Accept", "application/sdp"}}, client->url_, false,
                        true));
    TRY(client->Setup(context));
    TRY(client->Request(context, "PLAY", {}, client->control_, false, true));
    return {};
  }();
  if (!started) {
    if (client->stream_) client->stream_->Close();
    std::call_once(client->closed_, [] {});
    return started.error();
  }

  client->demuxer_ = std::make_unique<Demuxer>(
      client->setup_, [raw = client.get()](std::string_view line) { raw->Println(line); },
      [raw = client.get()] {
        // The reader alone puts values on Signals, so a change put only when none waits leaves
        // room for the stop, however often a camera changes its parameter sets.
        if (raw->signals_.Size() == 0) raw->signals_.TrySend(kCodecChanged);
      });
  RtspClient* raw = client.get();
  TRY(client->reader_.Spawn([raw](const Context& task) { raw->ReadStream(task); }));
  return client;
}

std::string RtspClient::ControlTrack(std::string_view control) const {
  if (Contains(control, "rtsp://")) return std::string(control);
  if (control_.ends_with('/')) return control_ + std::string(control);
  return fmt::format("{}/{}", control_, control);
}

std::vector<CodecData> RtspClient::Codecs() const {
  if (demuxer_) return demuxer_->Codecs();
  return setup_.codecs;
}

Status RtspClient::Setup(const Context& context) {
  const bool launch_digital = Contains(sdp_raw_, "LaunchDigital");
  for (const MediaDescription& media : medias_) {
    const bool video = media.kind == "video";
    const bool audio = media.kind == "audio";
    if ((!video && !audio) || (audio && options_.disable_audio)) {
      // This server numbers its channels as if every media were set up.
      if (launch_digital) next_channel_ += 2;
      continue;
    }
    TRY(Request(context, "SETUP",
                {{"Transport", fmt::format("RTP/AVP/TCP;unicast;interleaved={}-{}", next_channel_,
                                           next_channel_ + 1)}},
                ControlTrack(media.control), false, true));
    std::vector<CodecData>& codecs = setup_.codecs;
    if (video) {
      bool known = true;
      switch (media.codec) {
        case CodecType::kH264: {
          Result<CodecData> codec = Error("no parameter sets");
          if (media.parameter_sets.size() >= 2) {
            auto sps = DecodeBase64(media.parameter_sets[0]);
            auto pps = DecodeBase64(media.parameter_sets[1]);
            if (sps && pps) codec = H264Codec(*sps, *pps);
            if (codec) {
              setup_.sps = codec->sps;
              setup_.pps = codec->pps;
            }
          }
          // Without usable sets the record waits for those that come in the stream.
          codecs.push_back(codec ? *codec : CodecData{.type = CodecType::kH264});
          break;
        }
        case CodecType::kH265: {
          Result<CodecData> codec = Error("no parameter sets");
          if (media.vps.size() >= 2 && media.sps.size() >= 2 && media.pps.size() >= 2) {
            codec = H265Codec(media.vps, media.sps, media.pps);
          }
          if (codec) {
            setup_.vps = codec->vps;
            setup_.sps = codec->sps;
            setup_.pps = codec->pps;
          }
          codecs.push_back(codec ? *codec : CodecData{.type = CodecType::kH265});
          break;
        }
        case CodecType::kJpeg:
          codecs.push_back(JpegCodec());
          break;
        default:
          known = false;
          Println(fmt::format("SDP Video Codec Type Not Supported {}", media.encoding));
          break;
      }
      if (known) {
        setup_.video_index = static_cast<int8_t>(codecs.size() - 1);
        setup_.video_channel = next_channel_;
        setup_.video_codec = media.codec;
      }
    } else {
      setup_.audio_channel = next_channel_;
      std::optional<CodecData> codec;
      switch (media.codec) {
        case CodecType::kAac: {
          Result<CodecData> aac = AacCodec(media.config);
          if (!aac) Println("Audio AAC bad config");
          codec = aac ? *aac : CodecData{.type = CodecType::kAac};
          break;
        }
        case CodecType::kOpus:
          codec = OpusCodec(media.clock_rate, media.channels);
          break;
        case CodecType::kPcmMulaw:
        case CodecType::kPcmAlaw:
        case CodecType::kPcmLinear:
          codec = PcmCodec(media.codec);
          break;
        default:
          Println(fmt::format("Audio Codec {} not supported", media.encoding));
          break;
      }
      if (codec) {
        codecs.push_back(*codec);
        setup_.audio_index = static_cast<int8_t>(codecs.size() - 1);
        setup_.audio_codec = media.codec;
        if (media.clock_rate != 0) setup_.audio_time_scale = media.clock_rate;
      }
    }
    next_channel_ += 2;
  }
  return {};
}

Status RtspClient::Send(std::string_view method,
                        const std::vector<std::pair<std::string, std::string>>& extra,
                        const std::string& uri, Duration timeout) {
  const std::lock_guard lock(write_mutex_);
  stream_->SetWriteDeadline(DeadlineAfter(timeout));
  ++sequence_;
  std::string text = fmt::format("{} {} RTSP/1.0\r\nCSeq: {}\r\n", method, uri, sequence_);
  if (digest_) {
    const std::string response = http::DigestResponse({.username = username_,
                                                       .realm = realm_,
                                                       .password = password_,
                                                       .method = method,
                                                       .uri = uri,
                                                       .nonce = nonce_});
    text += fmt::format(
        "Authorization: Digest username=\"{}\", realm=\"{}\", nonce=\"{}\", uri=\"{}\", "
        "response=\"{}\"\r\n",
        TRY(http::QuoteDigestValue(username_)), realm_, nonce_, uri, response);
  }
  for (const auto& [name, value] : extra) text += fmt::format("{}: {}\r\n", name, value);
  for (const auto& [name, value] : persistent_headers_) {
    text += fmt::format("{}: {}\r\n", name, value);
  }
  text += "\r\n";
  return stream_->Write(text);
}

Result<RtspClient::Reply> RtspClient::Request(
    const Context& context, std::string_view method,
    const std::vector<std::pair<std::string, std::string>>& extra, const std::string& uri,
    bool retry, bool await_reply) {
  if (await_reply) stream_->SetReadDeadline(DeadlineAfter(options_.read_write_timeout));
  TRY(Send(method, extra, uri, options_.read_write_timeout));
  Reply reply;
  if (!await_reply) return reply;

  bool challenged = false;
  TRY(ReadReply(context, method, reply, challenged));
  if (challenged) {
    if (retry) return kErrUnauthorized;
    return Request(context, method, extra, uri, true, true);
  }
  return reply;
}

Status RtspClient::ReadReply(const Context& context, std::string_view method, Reply& reply,
                             bool& challenged) {
  for (size_t head_size = 0;;) {
    const std::string read = TRY(input_->ReadLine(kMaxLine));
    if (read.empty()) return kErrUnexpectedEnd;
    head_size += read.size();
    if (head_size > kMaxReplyHead) {
      return Errorf(kErrTooLarge, "RTSP reply head too large: more than {} bytes", kMaxReplyHead);
    }
    const std::string_view line = TrimRight(read, "\r\n");
    if (Contains(line, "RTSP/1.0") && !Contains(line, "200") && !Contains(line, "401")) {
      (void)context.Sleep(kStatusPause);
      return Error(kErrCameraStatus, fmt::format("Camera send status{}", line));
    }
    if (line.empty()) break;
    const Halves field = Cut(line, ":");
    if (!field.found) continue;
    std::string name(field.before);
    if (name == "Content-length") name = "Content-Length";
    reply.headers[name] = std::string(field.after);
  }
  const auto& headers = reply.headers;

  if (const auto found = headers.find("WWW-Authenticate"); found != headers.end()) {
    const std::string& value = found->second;
    if (Contains(value, "Digest")) {
      realm_ = QuotedParameter(value, "realm");
      nonce_ = QuotedParameter(value, "nonce");
      digest_ = true;
      challenged = true;
    } else if (Contains(value, "Basic")) {
      persistent_headers_["Authorization"] =
          "Basic " + EncodeBase64(fmt::format("{}:{}", username_, password_));
      challenged = true;
    }
  }
  if (const auto found = headers.find("Session"); found != headers.end()) {
    session_ = std::string(TrimSpace(Cut(found->second, ";").before));
    persistent_headers_["Session"] = session_;
  }
  if (const auto found = headers.find("Content-Base"); found != headers.end()) {
    control_ = std::string(TrimSpace(found->second));
  }
  if (const auto found = headers.find("Content-Length"); found != headers.end()) {
    const size_t length = TRY(ParseLength(found->second));
    if (method == "DESCRIBE" && !challenged) {
      if (length > kMaxDescription) return Errorf("session description of {} bytes", length);
      sdp_raw_ = TRY(ReadExactly(*input_, length));
      medias_ = ParseSdp(sdp_raw_);
    } else {
      // The body of any other reply would stand in the way of the next one.
      TRY(ReadExactly(*input_, std::min(length, kMaxDescription)));
    }
  }
  if (method == "SETUP") {
    if (const auto found = headers.find("Transport"); found != headers.end()) {
      for (const std::string& part : Split(found->second, ";")) {
        if (!Contains(part, "interleaved")) continue;
        const std::vector<std::string> pair = Split(Cut(part, "=").after, "-");
        if (pair.size() != 2) continue;
        const auto first = ParseInt<int>(TrimSpace(pair[0]));
        if (first && ParseInt<int>(TrimSpace(pair[1]))) next_channel_ = *first;
      }
    }
  }
  return {};
}

void RtspClient::ReadStream(const Context& context) {
  Clock& clock = *options_.clock;
  Duration mark = clock.Elapsed();
  const auto stop = [this](std::string_view reason) {
    Println(reason);
    signals_.TrySend(kStreamStopped);
  };
  std::array<char, 4> header{};
  while (true) {
    stream_->SetReadDeadline(DeadlineAfter(options_.read_write_timeout));
    const Duration now = clock.Elapsed();
    if (std::chrono::duration_cast<std::chrono::seconds>(now - mark) > kKeepAliveAfter) {
      const auto sent =
          Request(context, "OPTIONS", {{"Require", "implicit-play"}}, control_, false, false);
      if (!sent) return stop(fmt::format("RTSP Client RTP keep-alive {}", sent.error().Text()));
      mark = now;
    }
    if (const Status read = ReadFull(*input_, header); !read) {
      return stop(fmt::format("RTSP Client RTP Read Header {}", read.error().Text()));
    }
    if (header[0] == '$') {
      const size_t length = static_cast<uint8_t>(header[2]) << 8 | static_cast<uint8_t>(header[3]);
      if (length < kMinFrameSize) return stop("RTSP Client RTP Incorrect Packet Size");
      std::string frame(header.data(), header.size());
      frame.resize(header.size() + length);
      if (const Status read = ReadFull(*input_, std::span(frame).subspan(header.size())); !read) {
        return stop(fmt::format("RTSP Client RTP ReadFull {}", read.error().Text()));
      }
      if (options_.outgoing_proxy) {
        if (proxy_frames_.Size() >= kQueueStopLevel) {
          return stop("RTSP Client OutgoingProxy Chanel Full");
        }
        proxy_frames_.TrySend(frame);
      }
      for (Packet& packet : demuxer_->Push(frame)) {
        if (packets_.Size() > kQueueStopLevel)
          return stop("RTSP Client OutgoingPacket Chanel Full");
        packets_.TrySend(std::move(packet));
      }
    } else if (header[0] == 'R') {
      // The answer to a keep-alive, inside the stream. Its first four bytes are read already.
      std::string head(header.data(), header.size());
      char byte = 0;
      bool failed = false;
      while (!(head.size() > 4 && head.ends_with("\r\n\r\n")) && head.size() <= kMaxInStreamReply) {
        if (const Status read = ReadFull(*input_, std::span(&byte, 1)); !read) {
          stop(fmt::format("RTSP Client RTP Read Keep-Alive Header {}", read.error().Text()));
          failed = true;
          break;
        }
        head += byte;
      }
      if (failed) return;
      const size_t found = head.find("Content-Length:");
      if (found != std::string::npos) {
        const std::string_view rest = std::string_view(head).substr(found + 15);
        const Result<size_t> length = ParseLength(rest.substr(0, rest.find("\r\n")));
        if (!length) {
          return stop(fmt::format("RTSP Client RTP Read Keep-Alive Content-Length {}",
                                  length.error().Text()));
        }
        std::string discard(kBufferSize, '\0');
        for (size_t left = *length; left > 0;) {
          const size_t chunk = std::min(left, discard.size());
          if (const Status read = ReadFull(*input_, std::span(discard).first(chunk)); !read) {
            return stop(
                fmt::format("RTSP Client RTP Read Keep-Alive ReadFull {}", read.error().Text()));
          }
          left -= chunk;
        }
      }
    } else {
      return stop("RTSP Client RTP Read DeSync");
    }
  }
}

void RtspClient::Close() {
  std::call_once(closed_, [this] {
    if (stream_ == nullptr) return;
    // TEARDOWN goes out while the reader may be in the middle of a read; its reply is not read.
    (void)Send("TEARDOWN", {}, control_, kCloseTimeout);
    stream_->Close();
    Println("RTSP Client Close");
  });
  reader_.Stop();
}

}  // namespace velmor::rtsp

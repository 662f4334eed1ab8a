// Snapshots and recordings from an RTSP source: a JPEG picture, Motion JPEG into AVI and H.264 or
// H.265 into MP4. Every call opens its own session and ends it before it returns.

#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task.h"
#include "base/video/avi_writer.h"
#include "devices/video/media/file_builder.h"
#include "devices/video/media/snapshot.h"
#include "net/rtsp/client.h"

namespace velmor::video {

inline constexpr ErrorKind kErrStreamingTimeout{"streaming timeout"};
// A recording that ended before its time with a whole file of what came before.
inline constexpr ErrorKind kErrRecordingCut{"recording cut short"};

using PacketQueue = Channel<rtsp::Packet>;

// One RTSP session of a stream, with audio off, and the task that passes its packets on. One
// caller at a time; dropping it ends the task and the session.
class RtspStream {
 public:
  // Dials `url` (credentials may be embedded). The session's errors are returned as they are.
  // The session's every wait ends with `context`, the dialling and the requests included.
  static Result<std::unique_ptr<RtspStream>> Open(const Context& context, const std::string& url);

  ~RtspStream();

  // Starts passing the session's packets to the queue that it returns (3000 at most), from the
  // first key frame on; `on_start` is called before that one. The task ends, closing the session
  // and then the queue, when `stop` ends or the session's reader stops. Call it once.
  std::shared_ptr<PacketQueue> ReadPackets(const Context& stop, std::function<void()> on_start);

  // The codec records of the session, as they stand now.
  std::vector<rtsp::CodecData> Codecs() const { return client_->Codecs(); }

 private:
  explicit RtspStream(std::unique_ptr<rtsp::RtspClient> client) : client_(std::move(client)) {}

  std::unique_ptr<rtsp::RtspClient> client_;
  TaskGroup tasks_;
};

// The parameters of an AVI file, from the first frames of a recording.
struct VideoParams {
  int width = 0;
  int height = 0;
  int fps = 0;
};

// What the first packets of a queue told: the packets taken meanwhile come first, so none is lost.
class InspectedPackets {
 public:
  InspectedPackets(std::vector<rtsp::Packet> taken, std::shared_ptr<PacketQueue> rest)
      : taken_(std::move(taken)), rest_(std::move(rest)) {}

  // The next packet, in order of arrival; nothing once the queue is closed and empty.
  std::optional<rtsp::Packet> Next(const Context& context);

  const std::vector<rtsp::Packet>& Taken() const { return taken_; }

 private:
  std::vector<rtsp::Packet> taken_;
  size_t next_ = 0;
  std::shared_ptr<PacketQueue> rest_;
};

// Takes packets until `size` of them pass `accept`, twice `size` have been taken, the time limit
// passes or the queue closes. Gives all that it took and whether the size was reached.
std::pair<InspectedPackets, bool> TeeCollect(
    std::shared_ptr<PacketQueue> source, size_t size, Duration limit,
    const std::function<bool(const rtsp::Packet&)>& accept);

// Frame size from the first video packet's JPEG header and frame rate from their times, over 20
// packets or 5 seconds.
Result<std::pair<VideoParams, InspectedPackets>> InspectVideoParams(
    std::shared_ptr<PacketQueue> source);

class MjpegStream {
 public:
  explicit MjpegStream(std::string url) : url_(std::move(url)) {}

  // The first picture of the stream, within 5 seconds of its start. Fails with
  // "create JPEG stream: <cause>", kErrStreamingTimeout, for a stream whose video is not JPEG or
  // that ends before its first picture, and with the error of `context` as soon as it ends.
  Result<Snapshot> TakeSnapshot(const Context& context);

  // Records into an AVI file until `duration` has passed or `context` ends. Fails, at once, when no
  // file could be made of the stream; and with kErrRecordingCut, at once, when the camera stops
  // sending before, its file kept, whole, with what came.
  Result<Video> RecordVideo(const Context& context, Duration duration, FileBuilder& file);

  // Writes the queue's JPEG frames into an AVI file, until the queue closes or `context` ends. On
  // failure the rest of the queue is left to the caller.
  static Status SaveAsAvi(const Context& context, std::shared_ptr<PacketQueue> packets,
                          FileBuilder& file, uint64_t size_limit = kMaxAviFileSize);

  const std::string& Url() const { return url_; }

 private:
  std::string url_;
};

class Mpeg4Stream {
 public:
  explicit Mpeg4Stream(std::string url) : url_(std::move(url)) {}

  // Records H.264 or H.265 into an MP4 file as MjpegStream::RecordVideo() does into AVI. The
  // header is written at the first key frame, from the codec records of that moment. A recording
  // cut short (see SaveAsMp4()) keeps its file, whole, and fails with kErrRecordingCut, so that
  // nobody takes the file for the whole duration.
  Result<Video> RecordVideo(const Context& context, Duration duration, FileBuilder& file);

  // Writes the queue's packets into `file`, until the queue closes, with the header from what
  // `codecs` gives at the first packet. A packet that the writer refuses is skipped; when the file
  // is full, or the writer refuses 250 packets in a row (a camera whose clock leapt ahead once,
  // say, whose every later picture comes "before" that one), the file is finished with what came
  // and the call fails with kErrRecordingCut. A file that reaches the end of the disk's room fails
  // with kErrInsufficientStorage, the file unfinished. On any failure the rest of the queue is left
  // to the caller.
  static Status SaveAsMp4(PacketQueue& packets,
                          const std::function<std::vector<rtsp::CodecData>()>& codecs, File file);

 private:
  std::string url_;
};

}  // namespace velmor::video

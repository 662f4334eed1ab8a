/*
 * Takes snapshots and records AVI or MP4 files from an RTSP camera. ReadPackets starts a task that
 * moves packets from the client into a bounded queue, which the snapshot and recording methods
 * consume. The queue's closing is what normally ends a recording: the reader closes it at the
 * deadline or when the camera stops, and CheckLasted then tells the two apart. The AVI path first
 * inspects some packets for size and frame rate and replays them through InspectedPackets; the MP4
 * path asks the client for its codec data when the first packet arrives.
 */
#include "devices/video/recording/rtsp_stream.h"

#include <fcntl.h>

#include "base/disk_room.h"
#include "base/duration_text.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/video/mp4_writer.h"
#include "devices/video/recording/avi_recording.h"
#include "devices/video/recording/frame_rate.h"
#include "platform/log/log.h"

namespace velmor::video {
namespace {

constexpr size_t kQueueSize = 3000;
constexpr Duration kSnapshotWait = 5s;
constexpr size_t kInspectedPackets = 20;
constexpr Duration kInspectionLimit = 5s;
constexpr int8_t kVideoTrack = 0;
// Ten seconds of pictures at 25 a second: far more than the few that come late in a sound stream.
constexpr size_t kMaxRefusedInARow = 250;

// The reader closes the queue at the deadline, or before it when the camera ends the stream or
// goes away. A file finished then holds what came, whole, but not the time that was asked for.
Status CheckLasted(const Context& deadline, Deadline started) {
  if (deadline.Done()) return {};
  const auto lasted = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return Errorf(kErrRecordingCut, "recording cut short: the camera stopped sending after {}",
                FormatDuration(lasted));
}

void LogPacket(std::string_view what, const rtsp::Packet& packet) {
  log::Trace("{}: [{}]Key: {:<5}, Time:{}, Duration:{}, CompositionTime: {}", what, packet.idx,
             packet.is_key_frame, FormatDuration(packet.time), FormatDuration(packet.duration),
             FormatDuration(packet.composition_time));
}

// Gives the parameter sets in a fixed order, vps before sps before pps, and refuses a video codec
// that lacks one, because a decoder cannot start without them. JPEG ends in the default branch.
Result<Mp4Track> TrackOf(const rtsp::CodecData& codec) {
  switch (codec.type) {
    case rtsp::CodecType::kH264:
      if (codec.sps.empty() || codec.pps.empty()) return Error("no parameter sets");
      return Mp4Track{.codec = Mp4Codec::kH264,
                      .width = codec.width,
                      .height = codec.height,
                      .parameter_sets = {codec.sps, codec.pps}};
    case rtsp::CodecType::kH265:
      if (codec.vps.empty() || codec.sps.empty() || codec.pps.empty()) {
        return Error("no parameter sets");
      }
      return Mp4Track{.codec = Mp4Codec::kH265,
                      .width = codec.width,
                      .height = codec.height,
                      .parameter_sets = {codec.vps, codec.sps, codec.pps}};
    case rtsp::CodecType::kAac:
      return Mp4Track{.codec = Mp4Codec::kAac,
                      .parameter_sets = {codec.config},
                      .sample_rate = codec.sample_rate,
                      .channels = codec.channels};
    default:
      return Errorf("codec {} cannot go into MP4", rtsp::CodecName(codec.type));
  }
}

// Throws away what is left, so that the reader is never held up by a consumer that gave up.
void Drain(const Context& context, PacketQueue& packets) {
  while (packets.Receive(context)) continue;
}

}  // namespace

Result<std::unique_ptr<RtspStream>> RtspStream::Open(const Context& context,
                                                     const std::string& url) {
  auto client = TRY(rtsp::RtspClient::Dial(
      context, {.url = url, .dial_timeout = 3s, .read_write_timeout = 5s, .disable_audio = true}));
  return std::unique_ptr<RtspStream>(new RtspStream(std::move(client)));
}

RtspStream::~RtspStream() {
  // The reader task uses the client through `this`, so it is stopped first. The client may be
  // closed already, as the reader closes it when its loop ends.
  tasks_.Stop();
  client_->Close();
}

// Returns at once with a queue that a task fills until `stop` is done, the task is cancelled, the
// stream ends or waiting fails. Each of these leaves the loop by a break and so closes the queue,
// which is what consumers wait for. The client is closed as well, so a stream serves one such
// reading.
std::shared_ptr<PacketQueue> RtspStream::ReadPackets(const Context& stop,
                                                     std::function<void()> on_start) {
  auto queue = std::make_shared<PacketQueue>(kQueueSize);
  const Status spawned = tasks_.Spawn([this, queue, stop, on_start](const Context& task) {
    const CancelableContext until = stop.WithCancel();
    // One context for both ways to be stopped, so the waits below need to watch just `until`.
    const Context::Subscription ended = task.OnCancel([until] { until.Cancel(); });
    bool started = false;
    while (true) {
      const Result<size_t> ready = WaitForAny(until, {&client_->Packets(), &client_->Signals()});
      if (!ready) break;
      if (*ready == 1) {
        const std::optional<int> signal = client_->Signals().TryReceive();
        if (signal == rtsp::kStreamStopped) break;
        continue;  // A codec record changed: its readers ask for it when they need it.
      }
      std::optional<rtsp::Packet> packet = client_->Packets().TryReceive();
      if (!packet) continue;
      if (!started) {
        // Later pictures cannot be decoded without a key frame before them. Of delta, delta, key,
        // delta the queue gets the last two, and `on_start` runs at the key frame.
        if (!packet->is_key_frame) continue;
        started = true;
        if (on_start) on_start();
      }
      LogPacket("ReadPacket", *packet);
      if (!queue->Send(until, std::move(*packet))) break;
    }
    client_->Close();
    queue->Close();
  });
  // No task will close the queue, and a consumer that receives without a time limit would wait for
  // ever.
  if (!spawned) queue->Close();
  return queue;
}

std::optional<rtsp::Packet> InspectedPackets::Next(const Context& context) {
  // Moves the packet out, so Taken must be read before the first call. The kept packets are handed
  // out even after `context` is done.
  if (next_ < taken_.size()) return std::move(taken_[next_++]);
  if (rest_ == nullptr) return std::nullopt;
  Result<rtsp::Packet> packet = rest_->Receive(context);
  if (!packet) return std::nullopt;
  return std::move(*packet);
}

// Stops at `size` accepted packets, at twice as many in all, at the time limit or at the queue's
// end: for a size of 20, at 20 accepted or 40 taken. The packets come back in order together with
// the queue, so the reader after this loses none; the flag tells whether `size` was reached.
std::pair<InspectedPackets, bool> TeeCollect(
    std::shared_ptr<PacketQueue> source, size_t size, Duration limit,
    const std::function<bool(const rtsp::Packet&)>& accept) {
  std::vector<rtsp::Packet> taken;
  size_t collected = 0;
  const Context timer = Context().WithTimeout(limit);
  bool spent = false;
  // Packets that do not pass are kept too, for the reader after this: a camera whose every packet
  // is of another track would have all that it sends within the limit held, hundreds of megabytes.
  while (collected < size && taken.size() < 2 * size) {
    Result<rtsp::Packet> packet = source->Receive(timer);
    if (!packet) {
      // After a timeout the queue may still give packets and is passed on; a closed one is
      // replaced by null, at which Next ends.
      spent = packet.error().Is(kErrChannelClosed);
      break;
    }
    if (accept(*packet)) ++collected;
    taken.push_back(std::move(*packet));
  }
  return {InspectedPackets(std::move(taken), spent ? nullptr : std::move(source)),
          collected >= size};
}

Result<std::pair<VideoParams, InspectedPackets>> InspectVideoParams(
    std::shared_ptr<PacketQueue> source) {
  auto [packets, reached] =
      TeeCollect(std::move(source), kInspectedPackets, kInspectionLimit,
                 [](const rtsp::Packet& packet) { return packet.idx == kVideoTrack; });
  std::vector<Duration> times;
  // Points into the packets held by `packets`, so it must be used before they are moved out at the
  // end.
  const rtsp::Packet* first = nullptr;
  for (const rtsp::Packet& packet : packets.Taken()) {
    if (packet.idx != kVideoTrack) continue;
    if (first == nullptr) first = &packet;
    times.push_back(packet.time);
  }
  const auto dimensions = [first]() -> Result<image::Size> {
    if (first == nullptr) return Error("no frames available");
    Result<image::Size> size = image::ReadSize(first->data);
    if (!size) return size.error().Wrap("decode JPEG config");
    return size;
  }();
  if (!dimensions) return dimensions.error().Wrap("extract frame dimensions");
  // Twenty pictures 40 ms apart make 19 steps in 0.76 s, so 25; a single picture gives the default
  // of 30.
  const VideoParams params{.width = dimensions->width,
                           .height = dimensions->height,
                           .fps = CalculateFpsFromPacketTimestamps(times)};
  return std::pair(params, std::move(packets));
}

Result<Snapshot> MjpegStream::TakeSnapshot(const Context& context) {
  Result<std::unique_ptr<RtspStream>> stream = RtspStream::Open(context, url_);
  if (!stream) {
    // If the caller cancelled, that is the error to report, not the failed connection that came of
    // it.
    TRY(context.Cause());
    return Errorf("create JPEG stream: {}", stream.error().Text());
  }
  const std::vector<rtsp::CodecData> codecs = (*stream)->Codecs();
  if (codecs.empty() || codecs.front().type != rtsp::CodecType::kJpeg) {
    return Error("create JPEG stream: the stream's video is not JPEG");
  }
  const CancelableContext stop = context.WithCancel();
  const std::shared_ptr<PacketQueue> packets = (*stream)->ReadPackets(stop, nullptr);
  Result<rtsp::Packet> first = packets->Receive(context.WithTimeout(kSnapshotWait));
  // One picture is enough, so the reader is stopped whether or not it came.
  stop.Cancel();
  if (!first) {
    TRY(context.Cause());
    // A closed queue means that the stream ended; otherwise the 5 seconds ran out.
    if (first.error().Is(kErrChannelClosed))
      return Error("the stream ended before its first picture");
    return kErrStreamingTimeout;
  }
  if (first->data.empty()) return Error("the stream gave an empty picture");
  Snapshot snapshot;
  snapshot.bytes = std::move(first->data);
  snapshot.create_date = Time::Now();
  return snapshot;
}

Status MjpegStream::SaveAsAvi(const Context& context, std::shared_ptr<PacketQueue> packets,
                              FileBuilder& file, uint64_t size_limit) {
  file.WithExt("avi");
  auto inspected = InspectVideoParams(packets);
  if (!inspected) return inspected.error().Wrap("extract video parameters");
  auto& [params, frames] = *inspected;
  Result<AviRecording> recording = AviRecording::Create(file, {.width = params.width,
                                                               .height = params.height,
                                                               .frame_rate = params.fps,
                                                               .size_limit = size_limit});
  if (!recording) return recording.error();
  while (std::optional<rtsp::Packet> packet = frames.Next(context)) {
    LogPacket("WritePacket", *packet);
    recording->Add(packet->data);
  }
  return recording->Finish();
}

Result<Video> MjpegStream::RecordVideo(const Context& context, Duration duration,
                                       FileBuilder& file) {
  std::unique_ptr<RtspStream> stream = TRY(RtspStream::Open(context, url_));
  // Taken after connecting, so the connection does not use up the time, but the wait for the first
  // key frame does: with 10 s asked for and a key frame after 2 s, about 8 s are recorded.
  const Deadline started = std::chrono::steady_clock::now();
  const CancelableContext deadline = context.WithTimeout(duration);
  const std::shared_ptr<PacketQueue> packets =
      stream->ReadPackets(deadline, [] { log::Info("stream started"); });
  // The empty context lets the queue's end, not the deadline, finish the file, so pictures already
  // queued at the deadline are still written.
  const Status saved = SaveAsAvi({}, packets, file);
  log::Info("stream ended");
  if (!saved) {
    deadline.Cancel();
    return saved.error();
  }
  TRY(CheckLasted(deadline, started));
  deadline.Wait();
  return Video{.filename = file.Fullpath()};
}

Status Mpeg4Stream::SaveAsMp4(PacketQueue& packets,
                              const std::function<std::vector<rtsp::CodecData>()>& codecs,
                              File file) {
  if (codecs().empty()) return Error("no codec info available");
  Mp4Writer writer = TRY(Mp4Writer::Open(std::move(file)));
  size_t samples = 0;
  size_t refused_in_a_row = 0;
  // Until the reader closes the queue, which it does at the deadline.
  while (Result<rtsp::Packet> packet = packets.Receive({})) {
    if (!writer.HasHeader()) {
      // The first packet is a key frame; the parameter sets in front of it are known by now.
      std::vector<Mp4Track> tracks;
      // Every codec must become a track or fail the header: WriteUnit below is given `packet->idx`
      // as the track, and a skipped codec would shift the numbers.
      for (const rtsp::CodecData& codec : codecs()) {
        Result<Mp4Track> track = TrackOf(codec);
        if (!track) return track.error().Wrap("write header");
        tracks.push_back(std::move(*track));
      }
      if (const Status header = writer.WriteHeader(tracks); !header) {
        return header.error().Wrap("write header");
      }
    }
    LogPacket("WritePacket", *packet);
    const Status written = writer.WriteUnit(packet->idx, packet->is_key_frame, packet->time,
                                            packet->composition_time, packet->data);
    if (written) {
      ++samples;
      refused_in_a_row = 0;
      continue;
    }
    log::Debug("Fail to write packet: {}", written.error());
    // What the writer wrote before is not a file that players read.
    if (written.error().Is(kErrInsufficientStorage)) return written.error();
    // Finish completes the file with what was written, and kErrRecordingCut makes RecordVideo keep
    // it rather than remove it.
    if (written.error().Is(kErrMp4Full)) {
      TRY(writer.Finish());
      return Errorf(kErrRecordingCut, "recording cut short: {}", written.error().Text());
    }
    // One packet written starts the count again: 249 refusals, a success and 249 more do not end
    // the recording.
    if (++refused_in_a_row == kMaxRefusedInARow) {
      TRY(writer.Finish());
      return Errorf(kErrRecordingCut,
                    "recording cut short: {} packets in a row refused, the last: {}",
                    kMaxRefusedInARow, written.error().Text());
    }
  }
  TRY(writer.Finish());
  if (samples == 0) return Error("no frames recorded");
  return {};
}

Result<Video> Mpeg4Stream::RecordVideo(const Context& context, Duration duration,
                                       FileBuilder& file) {
  file.WithExt("mp4");
  const std::string path = file.Fullpath();
  File created = TRY(file.CreateFile());
  Result<std::unique_ptr<RtspStream>> stream = RtspStream::Open(context, url_);
  // The file was created before the camera was contacted, so it has to be removed again.
  if (!stream) {
    (void)created.Close();
    (void)Remove(path);
    return stream.error();
  }
  const Deadline started = std::chrono::steady_clock::now();
  const CancelableContext deadline = context.WithTimeout(duration);
  const std::shared_ptr<PacketQueue> packets =
      (*stream)->ReadPackets(deadline, [] { log::Info("stream started"); });

  const Status recorded = SaveAsMp4(
      *packets, [&stream] { return (*stream)->Codecs(); }, std::move(created));
  log::Info("stream ended");
  if (!recorded) {
    // Cancelling comes first: it makes the reader close the queue, and Drain, called without a
    // time limit, returns when that happens.
    deadline.Cancel();
    Drain({}, *packets);
    if (recorded.error().Is(kErrRecordingCut)) return recorded.error();
    (void)Remove(path);
    return recorded.error();
  }
  TRY(CheckLasted(deadline, started));
  deadline.Wait();
  return Video{.filename = path};
}

}  // namespace velmor::video

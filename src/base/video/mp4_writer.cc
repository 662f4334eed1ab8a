/*
 * Writes video and audio units into an MP4 file through the muxer library, whose output comes back
 * through callbacks into a File. The calls go Open(), WriteHeader() once, WriteUnit() for each
 * unit, then Finish(). Each track gathers one pending sample, which reaches the muxer only when
 * the track's next sample begins or the file is finished. A failed file write is remembered in the
 * shared state, so that callers get the file's own error and not the library's code for it.
 */
#include "base/video/mp4_writer.h"

#include <cstring>

#include "base/video/muxer_library.h"

namespace velmor::video {
namespace {

constexpr int kBufferSize = 64 * 1024;
// The length is given because a view made from the literal alone would end at its first zero byte.
constexpr std::string_view kStartCode("\0\0\0\1", 4);

Error LibraryError(const MuxerLibrary& av, std::string_view what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av.strerror(code, text, sizeof(text));
  return Errorf("{}: {}", what, text);
}

// Truncates to whole milliseconds, so video units less than one apart may fall into the same
// sample.
int64_t Milliseconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

struct FormatContextFree {
  const MuxerLibrary* av;
  void operator()(AVFormatContext* context) const { av->free_context(context); }
};

struct IoContextFree {
  const MuxerLibrary* av;
  void operator()(AVIOContext* io) const {
    if (io == nullptr) return;
    // Frees the buffer the context holds now, since the library may have replaced the one it was
    // given; freeing the context does not free it.
    av->freep(&io->buffer);
    av->io_context_free(&io);
  }
};

// A sample being gathered: the units of one track at one time.
struct Pending {
  bool active = false;
  // Grown past the bound: none of its units go into the file.
  bool refused = false;
  bool key_frame = false;
  int64_t time = 0;
  int64_t composition_offset = 0;
  std::string data;
};

}  // namespace

// The library keeps this object's address for its callbacks, so it must stay where it is: it lives
// on the heap, and moving a writer moves only the pointer.
struct Mp4Writer::State {
  State(const MuxerLibrary& library, File opened)
      : av(library), file(std::move(opened)), io(nullptr, {&av}), format(nullptr, {&av}) {}

  static int WritePacket(void* opaque, uint8_t* buffer, int size) {
    auto* state = static_cast<State*>(opaque);
    const Status written =
        state->file.Write(std::string_view(reinterpret_cast<const char*>(buffer), size));
    if (!written) {
      state->failure = written.error();
      return AVERROR(EIO);
    }
    state->position += size;
    return size;
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* state = static_cast<State*>(opaque);
    int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        target = state->position + offset;
        break;
      case SEEK_END:
      // A query for the size answers without moving the position; the force flag is masked out
      // throughout.
      case AVSEEK_SIZE: {
        const auto info = state->file.Stat();
        if (!info) return -1;
        if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return static_cast<int64_t>(info->size);
        target = static_cast<int64_t>(info->size) + offset;
        break;
      }
      default:
        return -1;
    }
    if (target < 0 || !state->file.Seek(static_cast<uint64_t>(target))) return -1;
    state->position = target;
    return target;
  }

  // Hands the track's gathered sample to the muxer. `next_time` is when the track's next sample
  // starts, or -1 when there is none. A refused sample is dropped without being counted.
  Status Flush(size_t track, int64_t next_time) {
    Pending& sample = pending[track];
    if (!sample.active) return {};
    sample.active = false;
    if (sample.refused) return {};
    ++samples;
    AVPacket* packet = av.packet_alloc();
    if (packet == nullptr) return Error("out of memory");
    packet->data = reinterpret_cast<uint8_t*>(sample.data.data());
    packet->size = static_cast<int>(sample.data.size());
    packet->stream_index = static_cast<int>(track);
    // Times count from the track's own first sample: 5000 and 5040 become 0 and 40. The first then
    // lasts 40, and the last, with no successor, repeats the duration before it.
    packet->dts = sample.time - first_time[track];
    packet->pts = packet->dts + sample.composition_offset;
    packet->duration = next_time > sample.time ? next_time - sample.time : last_duration[track];
    last_duration[track] = packet->duration;
    if (sample.key_frame) packet->flags |= AV_PKT_FLAG_KEY;
    // The muxer may have changed the stream's time base while writing the header, so milliseconds
    // are converted here.
    av.packet_rescale_ts(packet, AVRational{1, 1000}, format->streams[track]->time_base);
    const int code = av.write_frame(format.get(), packet);
    // The bytes belong to the sample's string; the packet only borrowed them.
    packet->data = nullptr;
    packet->size = 0;
    av.packet_free(&packet);
    // The muxer may take a failed write of its output for a sample written.
    if (failure) return *failure;
    if (code < 0) return LibraryError(av, "write sample", code);
    return {};
  }

  const MuxerLibrary& av;
  File file;
  int64_t position = 0;
  std::optional<Error> failure;
  // Members are destroyed in reverse order: the muxer before the output it points to, and that
  // output before the file.
  std::unique_ptr<AVIOContext, IoContextFree> io;
  std::unique_ptr<AVFormatContext, FormatContextFree> format;
  std::vector<Mp4Track> tracks;
  std::vector<Pending> pending;
  std::vector<int64_t> first_time;
  std::vector<int64_t> last_time;
  std::vector<int64_t> last_duration;
  // Written to the muxer, in all tracks.
  size_t samples = 0;
  bool header = false;
  bool finished = false;
};

Result<Mp4Writer> Mp4Writer::Open(File file) {
  const MuxerLibrary& av = *TRY(OpenMuxerLibrary());
  // A recording can run for hours: it takes its room from the disk's account, as downloads do.
  TRY(file.ChargeToDisk());
  auto state = std::make_unique<State>(av, std::move(file));
  auto* buffer = static_cast<unsigned char*>(av.malloc(kBufferSize));
  if (buffer == nullptr) return Error("out of memory");
  state->io.reset(av.io_alloc_context(buffer, kBufferSize, 1, state.get(), nullptr,
                                      &State::WritePacket, &State::Seek));
  if (state->io == nullptr) {
    // Without a context nobody else owns the buffer yet; from here on IoContextFree frees it.
    av.free(buffer);
    return Error("out of memory");
  }
  AVFormatContext* format = nullptr;
  const int code = av.alloc_output_context(&format, nullptr, "mp4", nullptr);
  if (code < 0) return LibraryError(av, "make MP4 muxer", code);
  state->format.reset(format);
  format->pb = state->io.get();
  // Tells the library that the output is the caller's, not its own to open or close.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  return Mp4Writer(std::move(state));
}

// These are defined here because destroying a State needs its full type. A writer that was moved
// from has no state and must not be used.
Mp4Writer::Mp4Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Mp4Writer::Mp4Writer(Mp4Writer&&) noexcept = default;
Mp4Writer& Mp4Writer::operator=(Mp4Writer&&) noexcept = default;
Mp4Writer::~Mp4Writer() = default;

bool Mp4Writer::HasHeader() const { return state_->header; }

Status Mp4Writer::WriteHeader(const std::vector<Mp4Track>& tracks) {
  if (state_->header) return Error("the MP4 header is written already");
  if (tracks.empty()) return Error("no tracks");
  const MuxerLibrary& av = state_->av;
  AVFormatContext* format = state_->format.get();
  for (const Mp4Track& track : tracks) {
    AVStream* stream = av.new_stream(format, nullptr);
    if (stream == nullptr) return Error("out of memory");
    AVCodecParameters* parameters = stream->codecpar;
    std::string extradata;
    switch (track.codec) {
      case Mp4Codec::kH264:
      case Mp4Codec::kH265:
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = track.codec == Mp4Codec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
        parameters->width = track.width;
        parameters->height = track.height;
        // In Annex B form, which the muxer turns into its configuration record.
        for (const std::string& set : track.parameter_sets) {
          extradata.append(kStartCode).append(set);
        }
        break;
      case Mp4Codec::kAac:
        parameters->codec_type = AVMEDIA_TYPE_AUDIO;
        parameters->codec_id = AV_CODEC_ID_AAC;
        parameters->sample_rate = track.sample_rate;
        av.channel_layout_default(&parameters->ch_layout, std::max(track.channels, 1));
        if (!track.parameter_sets.empty()) extradata = track.parameter_sets.front();
        break;
    }
    if (!extradata.empty()) {
      // The library expects zeroed padding behind the data, and frees this copy together with the
      // stream.
      parameters->extradata =
          static_cast<uint8_t*>(av.mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (parameters->extradata == nullptr) return Error("out of memory");
      std::memcpy(parameters->extradata, extradata.data(), extradata.size());
      parameters->extradata_size = static_cast<int>(extradata.size());
    }
    stream->time_base = AVRational{1, 1000};
  }
  const int code = av.write_header(format, nullptr);
  if (code < 0) {
    // The file's error says more than the code that the library made of it.
    if (state_->failure) return *state_->failure;
    return LibraryError(av, "write MP4 header", code);
  }
  state_->tracks = tracks;
  state_->pending.assign(tracks.size(), {});
  // -1 marks a track without samples, and lets a first sample at time 0 pass the order check.
  state_->first_time.assign(tracks.size(), -1);
  state_->last_time.assign(tracks.size(), -1);
  state_->last_duration.assign(tracks.size(), 0);
  state_->header = true;
  return {};
}

Status Mp4Writer::WriteUnit(int track, bool key_frame, Duration time, Duration composition_offset,
                            std::string_view data) {
  if (!state_->header || state_->finished) return Error("no MP4 header");
  if (track < 0 || static_cast<size_t>(track) >= state_->tracks.size()) {
    return Errorf("no track {}", track);
  }
  const auto index = static_cast<size_t>(track);
  const int64_t when = Milliseconds(time);
  if (when < state_->last_time[index]) {
    return Errorf("time {}ms lies before the previous sample's {}ms", when,
                  state_->last_time[index]);
  }
  const bool video = state_->tracks[index].codec != Mp4Codec::kAac;
  if (video && data.size() < 4) return Error("a unit without its length");

  Pending& sample = state_->pending[index];
  // Video units of one time form one sample, while each audio unit is a sample of its own. This
  // flush comes before the count below, so that the sample just ended is counted once, as written.
  if (sample.active && (sample.time != when || !video)) TRY(state_->Flush(index, when));
  if (!sample.active) {
    // The samples gathered in other tracks count as written: each of them will be.
    size_t gathered = state_->samples;
    for (const Pending& other : state_->pending) gathered += other.active && !other.refused;
    if (gathered >= kMaxMp4Samples) {
      return Errorf(kErrMp4Full, "the file holds {} samples, the most it may", kMaxMp4Samples);
    }
  }
  if (state_->first_time[index] < 0) state_->first_time[index] = when;
  state_->last_time[index] = when;
  if (!sample.active) {
    // Carries the old string's capacity over to the next sample, which saves allocating it anew.
    std::string buffer = std::move(sample.data);
    buffer.clear();
    sample = Pending{.active = true,
                     .time = when,
                     .composition_offset = Milliseconds(composition_offset),
                     .data = std::move(buffer)};
  }
  if (sample.refused)
    return Errorf(kErrTooLarge, "a sample of more than {} bytes", kMaxMp4SampleSize);
  // A video unit's four bytes of length give way to a start code of four: a unit of 9 bytes adds 4
  // + 5.
  const std::string_view payload = video ? data.substr(4) : data;
  const size_t added = (video ? kStartCode.size() : 0) + payload.size();
  // The gathered size never passes the limit, so the subtraction cannot wrap. The sample stays
  // active but refused, which makes further video units of the same time fail too; swapping,
  // unlike clear(), gives its memory back.
  if (added > kMaxMp4SampleSize - sample.data.size()) {
    sample.refused = true;
    std::string().swap(sample.data);
    return Errorf(kErrTooLarge, "a sample of more than {} bytes", kMaxMp4SampleSize);
  }
  // One key unit makes the whole sample a key frame, wherever it stands among the others.
  sample.key_frame = sample.key_frame || key_frame;
  // The muxer reads units in Annex B form, as the header's parameter sets are.
  if (video) sample.data.append(kStartCode);
  sample.data.append(payload);
  return {};
}

Status Mp4Writer::Finish() {
  if (state_->finished) return {};
  // Set before any writing, so that a second call cannot write another trailer, even after a
  // failure.
  state_->finished = true;
  Status flushed = {};
  if (state_->header) {
    for (size_t track = 0; track < state_->tracks.size(); ++track) {
      // A failure in one track does not keep the others from being flushed; the first error is the
      // one returned.
      if (const Status status = state_->Flush(track, -1); !status && flushed) flushed = status;
    }
    const int code = state_->av.write_trailer(state_->format.get());
    if (code < 0 && flushed) {
      flushed =
          state_->failure ? *state_->failure : LibraryError(state_->av, "write MP4 index", code);
    }
  }
  // Bytes still in the buffer reach the file only here, so `failure` is looked at once more before
  // the file is closed.
  state_->av.io_flush(state_->io.get());
  if (state_->failure && flushed) flushed = *state_->failure;
  const Status closed = state_->file.Close();
  if (!flushed) return flushed;
  return closed;
}

}  // namespace velmor::video

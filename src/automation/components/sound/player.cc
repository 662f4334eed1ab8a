#include "automation/components/sound/player.h"

#include <alsa/asoundlib.h>
#include <mpg123.h>

#include <array>
#include <optional>
#include <utility>

#include "base/handle.h"
#include "base/semaphore.h"

namespace velmor::action {
namespace {

constexpr int kChannels = 2;
constexpr size_t kFrameSize = kChannels * sizeof(int16_t);
constexpr size_t kChunkSize = 8192;
// Padding and small tags before and between frames stay well below this; a stream that goes on
// longer without a frame (a device of zeros, a damaged file) holds no audio. A tag at the start of
// a file, where pictures can make it large, says its own size and is allowed on top.
constexpr size_t kMaxBytesWithoutAudio = 4 << 20;

// The size of the tag that `head` begins with, header and footer included; 0 without one.
size_t LeadingTagSize(std::string_view head) {
  constexpr size_t kHeaderSize = 10;
  constexpr unsigned char kHasFooter = 0x10;
  if (head.size() < kHeaderSize || !head.starts_with("ID3")) return 0;
  size_t size = 0;
  for (const char byte : head.substr(6, 4))
    size = size << 7 | (static_cast<unsigned char>(byte) & 0x7F);
  const bool has_footer = (static_cast<unsigned char>(head[5]) & kHasFooter) != 0;
  return kHeaderSize + size + (has_footer ? kHeaderSize : 0);
}

// Gives interleaved 16-bit stereo at the rate of the frames it came from, which a file joined from
// several can change on the way.
class Mp3Decoder {
 public:
  Mp3Decoder(const Context& context, Reader& source) : context_(context), source_(source) {}

  // Reads as far as the first frame, and gives the sample rate.
  Result<long> Open() {
    if (!handle_) return Error("mp3: failed to make a decoder");
    TRY(Check(mpg123_param(handle_.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0)));
    TRY(Check(mpg123_format_none(handle_.get())));
    TRY(Check(mpg123_format2(handle_.get(), /*any rate*/ 0, MPG123_STEREO, MPG123_ENC_SIGNED_16)));
    TRY(Check(mpg123_open_feed(handle_.get())));

    int code = MPG123_OK;
    while ((code = mpg123_getformat(handle_.get(), &rate_, nullptr, nullptr)) == MPG123_NEED_MORE) {
      if (!TRY(Feed())) return Error("mp3: no MPEG audio found");
    }
    TRY(Check(code));
    return rate_;
  }

  // The rate of the samples that the last Read() gave.
  long Rate() const { return rate_; }

  // Samples of one rate; 0 at the end.
  Result<size_t> Read(std::span<char> buffer) {
    if (next_rate_ != 0) rate_ = std::exchange(next_rate_, 0);
    while (true) {
      size_t count = 0;
      const int code = mpg123_read(handle_.get(), buffer.data(), buffer.size(), &count);
      if (count > 0) {
        bytes_without_audio_ = 0;
        allowance_ = kMaxBytesWithoutAudio;
      }
      if (code == MPG123_NEW_FORMAT) {
        // What came with the news is still of the old rate.
        long rate = 0;
        TRY(Check(mpg123_getformat(handle_.get(), &rate, nullptr, nullptr)));
        if (count == 0)
          rate_ = rate;
        else
          next_rate_ = rate;
      }
      if (count > 0 || code == MPG123_DONE) return count;
      if (code == MPG123_NEED_MORE) {
        if (!TRY(Feed())) return 0;
      } else if (code != MPG123_NEW_FORMAT) {
        TRY(Check(code));
      }
    }
  }

 private:
  Status Check(int code) const {
    if (code == MPG123_OK) return {};
    return Errorf("mp3: {}", mpg123_strerror(handle_.get()));
  }

  // False at the end of the source. A stream may hold no sound for a long way, or never end, so a
  // cancelled run is noticed before each piece.
  Result<bool> Feed() {
    TRY(context_.Check());
    std::array<char, kChunkSize> chunk;
    const size_t count = TRY(source_.Read(chunk));
    if (count == 0) return false;
    if (is_first_chunk_) {
      is_first_chunk_ = false;
      allowance_ += LeadingTagSize(std::string_view(chunk.data(), count));
    }
    bytes_without_audio_ += count;
    if (bytes_without_audio_ > allowance_) return Error("mp3: no MPEG audio found");
    TRY(Check(mpg123_feed(handle_.get(), reinterpret_cast<unsigned char*>(chunk.data()), count)));
    return true;
  }

  const Context& context_;
  Reader& source_;
  long rate_ = 0;
  long next_rate_ = 0;
  bool is_first_chunk_ = true;
  size_t allowance_ = kMaxBytesWithoutAudio;
  size_t bytes_without_audio_ = 0;
  Handle<mpg123_handle, mpg123_delete> handle_{mpg123_new(nullptr, nullptr)};
};

class Speaker {
 public:
  explicit Speaker(const Context& context) : context_(context) {}

  Status Open(long rate) {
    snd_pcm_t* device = nullptr;
    TRY(Check(snd_pcm_open(&device, "default", SND_PCM_STREAM_PLAYBACK, 0)));
    device_.reset(device);
    const auto buffer_microseconds = kChunkSize / kFrameSize * 1'000'000 / rate;
    return Check(snd_pcm_set_params(device, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    kChannels, rate, /*soft_resample=*/1, buffer_microseconds));
  }

  // Takes whole frames. Cancellation is noticed between pieces that last a few hundredths of a
  // second.
  Status Write(std::string_view samples) {
    while (samples.size() >= kFrameSize) {
      TRY(context_.Check());
      const snd_pcm_sframes_t frames = snd_pcm_writei(
          device_.get(), samples.data(), std::min(samples.size(), kChunkSize) / kFrameSize);
      if (frames >= 0) {
        samples.remove_prefix(frames * kFrameSize);
      } else {
        // A busy machine lets the buffer run dry; playing goes on after the gap.
        TRY(Check(snd_pcm_recover(device_.get(), static_cast<int>(frames), /*silent=*/1)));
      }
    }
    return {};
  }

  // Closing without this would cut off what is still buffered.
  Status Drain() { return Check(snd_pcm_drain(device_.get())); }

 private:
  static Status Check(int code) {
    if (code >= 0) return {};
    return Errorf("ALSA: {}", snd_strerror(code));
  }

  const Context& context_;
  Handle<snd_pcm_t, snd_pcm_close> device_;
};

}  // namespace

Status PlayMp3Stream(const Context& context, Reader& mp3) {
  static Semaphore output;
  const Semaphore::Permit turn = TRY(output.Acquire(context));

  Mp3Decoder decoder(context, mp3);
  TRY(decoder.Open());
  TRY(context.Check());

  std::optional<Speaker> speaker;
  long speaker_rate = 0;
  std::array<char, kChunkSize> samples;
  while (const size_t count = TRY(decoder.Read(samples))) {
    if (decoder.Rate() != speaker_rate) {
      if (speaker) TRY(speaker->Drain());
      speaker.emplace(context);
      TRY(speaker->Open(decoder.Rate()));
      speaker_rate = decoder.Rate();
    }
    TRY(speaker->Write(std::string_view(samples.data(), count)));
  }
  return speaker ? speaker->Drain() : Status();
}

}  // namespace velmor::action

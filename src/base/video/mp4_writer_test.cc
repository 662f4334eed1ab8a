#include "base/video/mp4_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "base/disk_room.h"
#include "base/environment_testing.h"
#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "base/video/video_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using testing::HasSubstr;

std::string Framed(std::string_view unit) {
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(unit.size() >> (24 - 8 * i));
  return framed.append(unit);
}

// Records what a real encoder made and checks it with a real reader.
TEST(Mp4WriterTest, WritesWhatPlayersRead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  std::vector<std::string> sets;
  std::vector<std::string> frames;
  for (const std::string& unit : TestH264Units(20, 320, 240)) {
    const int type = unit[0] & 0x1F;
    if (type == 7 || type == 8) {
      if (sets.size() < 2) sets.push_back(unit);
    } else if (type == 1 || type == 5) {
      frames.push_back(Framed(unit));
    }
  }
  ASSERT_EQ(sets.size(), 2u);

  const std::string path = folder.Path() + "/out.mp4";
  Mp4Writer writer = MUST(Mp4Writer::Open(MUST(File::OpenWith(path, O_RDWR | O_CREAT | O_TRUNC))));
  ASSERT_OK(writer.WriteHeader(
      {{.codec = Mp4Codec::kH264, .width = 320, .height = 240, .parameter_sets = sets}}));
  // The stream's clock starts far from zero, as RTP's does.
  Duration time = 3h;
  for (const std::string& frame : frames) {
    ASSERT_OK(writer.WriteUnit(0, (frame[4] & 0x1F) == 5, time, 1ms, frame));
    time += 100ms;
  }
  EXPECT_FALSE(writer.WriteUnit(0, false, 1h, 1ms, frames.back()));
  EXPECT_FALSE(writer.WriteUnit(1, false, time, 1ms, frames.back()));
  ASSERT_OK(writer.Finish());

  const std::string probe = MUST(CommandOutput(
      {}, {{"ffprobe", "-v", "error", "-show_entries",
            "stream=codec_name,width,height,nb_frames,duration", "-of", "compact", path}}));
  EXPECT_THAT(probe, HasSubstr("codec_name=h264|width=320|height=240"));
  EXPECT_THAT(probe, HasSubstr("duration=2.000000|nb_frames=20"));
  const ProcessOutput decoded =
      MUST(CaptureProcess({}, {{"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}}));
  EXPECT_TRUE(decoded.exit.Succeeded());
  EXPECT_EQ(decoded.errors, "");
}

// The parameter sets and the first picture of a real stream, for files that players open.
struct TestStream {
  std::vector<std::string> sets;
  std::string key_frame;
};

TestStream TestStreamOf(int width, int height) {
  TestStream stream;
  for (const std::string& unit : TestH264Units(1, width, height)) {
    const int type = unit[0] & 0x1F;
    if (type == 7 || type == 8) stream.sets.push_back(unit);
    if (type == 5) stream.key_frame = Framed(unit);
  }
  return stream;
}

// A writer of `path` with the header of `stream` and its key frame as the first sample.
Mp4Writer StartedWriter(const std::string& path, const TestStream& stream) {
  Mp4Writer writer = MUST(Mp4Writer::Open(MUST(File::OpenWith(path, O_RDWR | O_CREAT | O_TRUNC))));
  EXPECT_OK(writer.WriteHeader(
      {{.codec = Mp4Codec::kH264, .width = 64, .height = 64, .parameter_sets = stream.sets}}));
  EXPECT_OK(writer.WriteUnit(0, true, 0ms, 0ms, stream.key_frame));
  return writer;
}

// The sizes of the file's video packets, a line each, as a reader finds them.
std::string Packets(const std::string& path) {
  const std::string sizes =
      MUST(CommandOutput({}, {{"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                               "packet=size", "-of", "csv=p=0", path}}));
  return sizes;
}

// A source that sends tiny pictures a millisecond apart, faster than any camera films, would grow
// the index without end; the file ends at the bound and stays whole.
TEST(Mp4WriterTest, AFileHoldsOnlySoManySamplesAndStaysWhole) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TestStream stream = TestStreamOf(64, 64);
  const std::string path = folder.Path() + "/many.mp4";
  Mp4Writer writer = StartedWriter(path, stream);
  const std::string tiny = Framed("\x41\x9a");
  Duration time = 1ms;
  for (size_t sample = 1; sample < kMaxMp4Samples; ++sample, time += 1ms) {
    ASSERT_OK(writer.WriteUnit(0, false, time, 0ms, tiny));
  }
  // The last sample is still gathering: the next time would be one too many.
  const Status full = writer.WriteUnit(0, false, time, 0ms, tiny);
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().Is(kErrMp4Full)) << full.error().Text();
  EXPECT_FALSE(writer.WriteUnit(0, true, time + 1ms, 0ms, stream.key_frame));
  ASSERT_OK(writer.Finish());
  EXPECT_EQ(Split(TrimSpace(Packets(path)), "\n").size(), kMaxMp4Samples);
}

// Units of one time stamp without end would make one sample without end; past the bound the
// sample is left out whole, as a cut picture would break the pictures after it.
TEST(Mp4WriterTest, ASamplePastTheBoundIsLeftOutWhole) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TestStream stream = TestStreamOf(64, 64);
  const std::string path = folder.Path() + "/large.mp4";
  Mp4Writer writer = StartedWriter(path, stream);
  const std::string slice = Framed("\x41" + std::string(1024 * 1024 - 4, '\x9a'));
  size_t written = 0;
  Status added = {};
  while (written <= kMaxMp4SampleSize / slice.size() &&
         (added = writer.WriteUnit(0, false, 40ms, 0ms, slice))) {
    ++written;
  }
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(kErrTooLarge)) << added.error().Text();
  EXPECT_EQ(written, kMaxMp4SampleSize / slice.size());
  // The rest of that sample is refused as well; the next one goes in.
  EXPECT_FALSE(writer.WriteUnit(0, false, 40ms, 0ms, Framed("\x41\x9a")));
  ASSERT_OK(writer.WriteUnit(0, false, 80ms, 0ms, Framed("\x41\x9a")));
  ASSERT_OK(writer.Finish());
  EXPECT_EQ(Packets(path), fmt::format("{}\n6\n", stream.key_frame.size()));
}

// A recording is charged to its disk's room: it fails where the room ends, having written no more.
TEST(Mp4WriterTest, EndsAtTheRoomOfItsDisk) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(1 << 20));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const TestStream stream = TestStreamOf(64, 64);
  const std::string path = folder.Path() + "/room.mp4";
  Mp4Writer writer = StartedWriter(path, stream);
  const std::string picture = Framed("\x41" + std::string(99'999, '\x9a'));
  Status added;
  int samples = 0;
  for (Duration time = 40ms; samples < 100 && added; time += 40ms, ++samples) {
    added = writer.WriteUnit(0, false, time, 0ms, picture);
  }
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(kErrInsufficientStorage)) << added.error().Text();
  EXPECT_LE(samples, 13);
  EXPECT_FALSE(writer.Finish());
  EXPECT_LE(MUST(ReadFile(path)).size(), size_t{1} << 20);
}

TEST(Mp4WriterTest, RefusesUnitsBeforeTheHeader) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  Mp4Writer writer = MUST(
      Mp4Writer::Open(MUST(File::OpenWith(folder.Path() + "/a.mp4", O_RDWR | O_CREAT | O_TRUNC))));
  EXPECT_FALSE(writer.HasHeader());
  EXPECT_FALSE(writer.WriteUnit(0, true, 0s, 1ms, "\0\0\0\1e"));
  EXPECT_FALSE(writer.WriteHeader({}));
  EXPECT_OK(writer.Finish());
}

}  // namespace
}  // namespace velmor::video

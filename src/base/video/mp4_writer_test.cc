#include "base/video/mp4_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using testing::HasSubstr;

// The units of an Annex B stream, each with its 4-byte length in front.
std::vector<std::string> Units(std::string_view stream) {
  std::vector<std::string> units;
  for (const std::string& piece : Split(stream, std::string_view("\0\0\1", 3))) {
    std::string_view unit = TrimSuffix(piece, std::string_view("\0", 1));
    if (unit.empty()) continue;
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>(unit.size() >> (24 - 8 * i));
    units.push_back(framed.append(unit));
  }
  return units;
}

// Records what a real encoder made and checks it with a real reader.
TEST(Mp4WriterTest, WritesWhatPlayersRead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string raw = folder.Path() + "/in.h264";
  MUST(CommandOutput({}, {{"ffmpeg",
                           "-v",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=size=320x240:rate=10",
                           "-frames:v",
                           "20",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:v",
                           "libx264",
                           "-g",
                           "10",
                           "-bf",
                           "0",
                           "-f",
                           "h264",
                           raw}}));
  std::vector<std::string> sets;
  std::vector<std::string> frames;
  for (const std::string& unit : Units(MUST(ReadFile(raw)))) {
    const int type = unit[4] & 0x1F;
    if (type == 7 || type == 8) {
      if (sets.size() < 2) sets.push_back(unit.substr(4));
    } else if (type == 1 || type == 5) {
      frames.push_back(unit);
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

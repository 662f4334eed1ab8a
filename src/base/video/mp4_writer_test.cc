#include "base/video/mp4_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>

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

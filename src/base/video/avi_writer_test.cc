/*
 * Records short clips into temporary folders and reads the finished files back, byte by byte at
 * fixed header offsets and once through ffprobe and ffmpeg. Other tests provoke refusals, by
 * format, size limit or disk room, and check that the frames accepted before still make a closed
 * file. The disk's room is set through an environment variable for the length of a scope.
 */
#include "base/video/avi_writer.h"

#include <gmock/gmock.h>

#include "base/disk_room.h"
#include "base/environment_testing.h"
#include "base/file.h"
#include "base/process.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

// Reads little-endian, as RIFF stores its numbers: the bytes 20 00 00 00 give 32. The cast keeps a
// byte above 0x7F from being sign-extended over the higher ones.
uint32_t Read32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

TEST(AviWriterTest, WritesFramesIndexAndCounts) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path() + "/clip.avi";
  AviWriter writer = MUST(AviWriter::Create(path, {.width = 320, .height = 240, .frame_rate = 25}));
  EXPECT_TRUE(MUST(Stat(path + ".idx_")).IsRegular());
  ASSERT_OK(writer.AddFrame("\xFF\xD8odd\xFF\xD9"));  // Odd in length: padded.
  // The literal is split because "e" is a hexadecimal digit and would be read as part of the
  // escape before it.
  ASSERT_OK(
      writer.AddFrame("\xFF\xD8"
                      "even\xFF\xD9"));
  ASSERT_OK(writer.Close());
  EXPECT_FALSE(Stat(path + ".idx_"));

  const std::string bytes = MUST(ReadFile(path));
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out the eight bytes of its own id and size field.
  EXPECT_EQ(Read32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(Read32(bytes, 32), 40'000u);  // Microseconds per frame.
  EXPECT_EQ(Read32(bytes, 48), 2u);       // Frames.
  EXPECT_EQ(Read32(bytes, 140), 2u);      // The stream's length.
  EXPECT_NE(bytes.find("vidsMJPG"), std::string::npos);
  EXPECT_NE(bytes.find("strn"), std::string::npos);

  const size_t movi = bytes.find("movi");
  // The list's size counts from its type to the end of the last frame: 4 for "movi" and 16 for
  // each padded chunk, 36 here.
  EXPECT_EQ(Read32(bytes, movi - 4), bytes.find("idx1") - movi);
  const size_t index = bytes.find("idx1");
  EXPECT_EQ(Read32(bytes, index + 4), 32u);
  // Each entry points at its chunk, from the list's type.
  EXPECT_EQ(bytes.substr(movi + Read32(bytes, index + 16), 4), "00dc");
  // The index keeps the picture's true length, 7, though its chunk is padded to 8.
  EXPECT_EQ(Read32(bytes, index + 20), 7u);
  // The second entry lies 16 bytes after the first. Its offset is 20, past "movi" and the first
  // chunk, and 8 more skip the chunk's id and size to reach the picture.
  EXPECT_EQ(bytes.substr(movi + Read32(bytes, index + 32) + 8, 4),
            "\xFF\xD8"
            "ev");
}

// Pictures of a real encoder, checked with a real reader.
TEST(AviWriterTest, WritesWhatPlayersRead) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // ffmpeg numbers the pictures from 1, as the loop below does.
  MUST(CommandOutput({},
                     {{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                       "-frames:v", "10", "-pix_fmt", "yuvj420p", folder.Path() + "/%02d.jpg"}}));
  const std::string path = folder.Path() + "/clip.avi";
  AviWriter writer = MUST(AviWriter::Create(path, {.width = 320, .height = 240, .frame_rate = 10}));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_OK(writer.AddFrame(MUST(ReadFile(fmt::format("{}/{:02}.jpg", folder.Path(), i)))));
  }
  ASSERT_OK(writer.Close());
  EXPECT_EQ(MUST(CommandOutput({}, {{"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,width,height,r_frame_rate,nb_frames", "-of",
                                     "compact", path}})),
            "stream|codec_name=mjpeg|width=320|height=240|r_frame_rate=10/1|nb_frames=10\n");
  // Decodes the whole file and discards the result; at this log level, empty error output means
  // that ffmpeg found nothing to complain of.
  const ProcessOutput decoded =
      MUST(CaptureProcess({}, {{"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}}));
  EXPECT_TRUE(decoded.exit.Succeeded());
  EXPECT_EQ(decoded.errors, "");
}

TEST(AviWriterTest, RefusesABadFormatAndAFolderThatIsNotThere) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  EXPECT_FALSE(AviWriter::Create(folder.Path() + "/a.avi", {.width = 0, .height = 240}));
  EXPECT_FALSE(AviWriter::Create(folder.Path() + "/missing/a.avi", {.width = 8, .height = 8}));
}

TEST(AviWriterTest, RefusesFramesPastTheSizeLimitAndKeepsTheRest) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path() + "/a.avi";
  AviWriter writer = MUST(AviWriter::Create(path, {.width = 8, .height = 8, .size_limit = 1000}));
  ASSERT_OK(writer.AddFrame(std::string(300, 'a')));
  // Chunks of 308 and 608 bytes and an index of 40 make 956, which the header pushes past 1000.
  // The refusal leaves the writer's size as it was, so the 100 bytes that follow still fit.
  EXPECT_TRUE(writer.AddFrame(std::string(600, '#')).error().Is(kErrVideoFileTooLarge));
  ASSERT_OK(writer.AddFrame(std::string(100, 'c')));
  ASSERT_OK(writer.Close());
  EXPECT_EQ(writer.FrameCount(), 2u);
  const std::string bytes = MUST(ReadFile(path));
  EXPECT_LE(bytes.size(), 1000u);
  EXPECT_EQ(bytes.find('#'), std::string::npos);
}

// A recording is written until the disk's room is used up, and still closes with its index.
TEST(AviWriterTest, EndsAtTheRoomOfItsDiskWithItsIndex) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(1 << 20));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path() + "/a.avi";
  AviWriter writer = MUST(AviWriter::Create(path, {.width = 8, .height = 8}));
  Status added;
  // A frame takes 100,008 bytes with its head and padding. Ten fit into the 1,048,576 bytes of
  // room with header and index, eleven do not; the bound of 100 only keeps a failing test from
  // running on.
  for (int frame = 0; frame < 100 && added; ++frame)
    added = writer.AddFrame(std::string(99'999, 'f'));
  ASSERT_FALSE(added);
  EXPECT_TRUE(added.error().Is(kErrInsufficientStorage)) << added.error().Text();
  EXPECT_EQ(writer.FrameCount(), 10u);
  ASSERT_OK(writer.Close());
  const std::string bytes = MUST(ReadFile(path));
  EXPECT_LE(bytes.size(), size_t{1} << 20);
  EXPECT_EQ(Read32(bytes, 48), 10u);
  EXPECT_EQ(Read32(bytes, bytes.find("idx1") + 4), 10u * 16);

  // Without room for its header a file is not made at all.
  const ScopedEnvironment none("VELMOR_DISK_ROOM", "100");
  const std::string other = folder.Path() + "/b.avi";
  EXPECT_TRUE(
      AviWriter::Create(other, {.width = 8, .height = 8}).error().Is(kErrInsufficientStorage));
  EXPECT_FALSE(Stat(other));
  EXPECT_FALSE(Stat(other + ".idx_"));
}

TEST(AviWriterTest, DroppingAWriterRemovesItsSideFile) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string path = folder.Path() + "/a.avi";
  {
    // The inner block ends the writer's life without Close(), so its destructor has run before the
    // check below.
    AviWriter writer = MUST(AviWriter::Create(path, {.width = 8, .height = 8}));
    ASSERT_OK(writer.AddFrame("x"));
  }
  EXPECT_FALSE(Stat(path + ".idx_"));
}

}  // namespace
}  // namespace velmor::video

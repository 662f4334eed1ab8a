/*
 * Follows pictures from encoded bytes through decoding and encoding to files on disk. The inputs
 * are made by encoding a small picture in memory, so no sample files are needed. Refused content
 * is checked by message and by application error code. The tests that save use a temporary folder
 * and read the results back, and the purge test relies on date folders and file names that sort by
 * age.
 */
#include "devices/video/media/snapshot.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/encode.h"
#include "base/path.h"
#include "base/pattern.h"
#include "devices/video/media/device_snapshot.h"
#include "devices/video/media/file_builder.h"
#include "platform/rest/app_error.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

image::Image Picture() {
  // Width and height differ, so a size with the two swapped would not pass.
  image::Image picture({4, 2});
  for (int x = 0; x < 4; ++x) picture.Set(x, 0, image::Color{255, 0, 0});
  return picture;
}

// The application error code of a failure; empty for success and for an error that carries none.
std::string Code(const Status& status) {
  const AppError* details = status ? nullptr : FindAppError(status.error());
  return details != nullptr ? std::string(details->code) : "";
}

TEST(SnapshotTest, DecodesJpegAndPngAndRefusesTheRest) {
  Snapshot png{.bytes = MUST(image::EncodePng(Picture()))};
  EXPECT_EQ(png.WidthHeight(), (image::Size{4, 2}));
  ASSERT_OK(png.Decode());
  EXPECT_EQ(png.format, "png");
  // Capitals in the format must not keep Encode() from finding the encoder.
  png.format = "PNG";
  // The signature of a PNG file is one byte followed by these three letters.
  EXPECT_EQ(MUST(png.Encode()).substr(1, 3), "PNG");

  Snapshot jpeg{.bytes = MUST(image::EncodeJpeg(Picture()))};
  // Decode() is not called here: Image() has to do it, and to set the format as well.
  const image::Image* decoded = MUST(jpeg.Image());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->GetSize(), (image::Size{4, 2}));
  EXPECT_EQ(jpeg.format, "jpeg");

  // GIF and BMP are recognised and refused with a hint at what to use; content of no known format,
  // empty bytes included, is called invalid. All four carry the same code.
  const struct {
    std::string bytes;
    std::string_view error;
  } refused[] = {
      {"GIF89a\x01\x00\x01\x00", "unsupported image format: please use JPEG or PNG"},
      {"BM\x36\x00\x00\x00", "unsupported image format: please use JPEG or PNG"},
      {"random bytes", "provided content is not a valid image"},
      {"", "provided content is not a valid image"},
  };
  for (const auto& [bytes, error] : refused) {
    Snapshot snapshot{.bytes = bytes};
    const Status status = snapshot.Decode();
    EXPECT_EQ(ErrorText(status), error);
    EXPECT_EQ(Code(status), kCodeNotSupported);
  }
  // The first 200 bytes still show a JPEG, but the picture is incomplete. The failure is therefore
  // not one of format, and takes the wrapped message with its cause behind the colon.
  Snapshot cut{.bytes = MUST(image::EncodeJpeg(Picture())).substr(0, 200)};
  EXPECT_TRUE(ErrorText(cut.Decode())
                  .starts_with("unable to decode the image due to an unexpected error: "));
  EXPECT_FALSE(cut.img.has_value());

  Snapshot empty;
  EXPECT_EQ(MUST(empty.Image()), nullptr);
  // The empty format is refused before the missing picture is looked at, so the message is not "no
  // content".
  EXPECT_EQ(ErrorText(empty.Encode()), "unsupported image format: please use JPEG or PNG");
  EXPECT_EQ(ErrorText(EncodeJpeg(std::nullopt)), "no content");
  EXPECT_EQ(Snapshot{.bytes = "junk"}.WidthHeight(), (image::Size{0, 0}));
}

TEST(SnapshotTest, SavedDevicePicturesAreNeverOverwrittenAndArePurged) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const MediaSettings media{
      .dir = folder.Path(), .purge_old_files = true, .max_image_kept_per_device = 3};
  const std::string device_folder = JoinPath(folder.Path(), "Camera7");
  ASSERT_OK(MakeFolders(JoinPath(device_folder, "20200101")));
  for (int old = 0; old < 5; ++old) {
    // The extension is in capitals, so the purge has to ignore case to find these files.
    ASSERT_OK(WriteFile(JoinPath(device_folder, "20200101", fmt::format("old{}.JPG", old)), ""));
  }

  Snapshot snapshot{.bytes = MUST(image::EncodePng(Picture()))};
  // The bytes are PNG, yet the file is a JPEG named ".jpg": the picture is encoded anew as it is
  // saved.
  const std::string first = MUST(SaveDeviceSnapshot({}, "Camera7", snapshot, media));
  const std::string second = MUST(SaveDeviceSnapshot({}, "Camera7", snapshot, media));
  // Two saves in direct succession must still get names of their own.
  EXPECT_NE(first, second);
  EXPECT_TRUE(Pattern(R"(/Camera7/\d{8}/\d{15}Camera7automated\.jpg$)").Matches(first)) << first;
  EXPECT_EQ(MUST(image::ReadSize(MUST(ReadFile(second)))), (image::Size{4, 2}));
  // Three were kept before the second save, which makes four.
  EXPECT_EQ(ListFilesBelow(device_folder).size(), 4u);
  // The first save cuts the five old files to old2, old3 and old4 and adds its own. The second
  // cuts these four to three again, which takes old2, and adds one more.
  EXPECT_FALSE(FileExists(JoinPath(device_folder, "20200101", "old2.JPG")));
  EXPECT_TRUE(FileExists(JoinPath(device_folder, "20200101", "old3.JPG")));

  // Both the name and the device identifier try to climb out of their folder. Their slashes become
  // underscores, so "a/../b" is the single folder "a_.._b".
  Snapshot named{.name = "../escape", .bytes = snapshot.bytes};
  const std::string inside = MUST(SaveDeviceSnapshot({}, "a/../b", named, media));
  EXPECT_TRUE(inside.starts_with(JoinPath(folder.Path(), "a_.._b") + "/")) << inside;
  EXPECT_TRUE(inside.ends_with(".._escape.jpg")) << inside;

  Snapshot junk{.bytes = "junk"};
  // The decoding error comes through without a wrapper around it.
  EXPECT_EQ(ErrorText(SaveDeviceSnapshot({}, "Camera7", junk, media)),
            "provided content is not a valid image");
}

TEST(SnapshotTest, SavesAPictureUnderAGivenName) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  // The folder "x" does not exist yet and is made on the way.
  const std::string path = MUST(SaveImageAsJpeg(Picture(), JoinPath(folder.Path(), "x"), "boxes"));
  EXPECT_EQ(path, JoinPath(folder.Path(), "x", "boxes.jpg"));
  EXPECT_EQ(MUST(image::ReadSize(MUST(ReadFile(path)))), (image::Size{4, 2}));
}

}  // namespace
}  // namespace velmor::video

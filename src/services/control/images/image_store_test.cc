/*
 * Takes one store through saving, replacing, refusing and deleting, with a second identifier that
 * begins like the first to show that its image is left alone.
 */
#include "services/control/images/image_store.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

// The signature alone is enough, as the rest of an image is not checked.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpeg = "\xff\xd8\xff";

TEST(ImageStoreTest, KeepsOneImageForEachIdentifier) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ImageStore images(folder.Path("images"));
  ASSERT_OK(images.SaveImage("a", kJpeg));
  ASSERT_OK(images.SaveImage("ab", kJpeg));
  ASSERT_OK(images.SaveImage("a", kPng));
  EXPECT_TRUE(images.SaveImage("a", "GIF89a").Is(kErrImageFormat));
  EXPECT_FALSE(images.SaveImage("../a", kPng));
  // Lookups try "jpg" first, so this path also proves that a.jpg went when the PNG was saved, and
  // that the refused GIF changed nothing.
  EXPECT_EQ(MUST(images.GetImageFilePath("a")), folder.Path("images/a.png"));

  ASSERT_OK(images.DeleteImage("a"));
  // The star is taken literally: it matches no file and is no error, and "ab" is still there
  // below.
  ASSERT_OK(images.DeleteImage("*"));
  EXPECT_TRUE(images.GetImageBytes("a").Is(kErrImageFileNotFound));
  EXPECT_EQ(MUST(images.GetImageBytes("ab")), kJpeg);
}

}  // namespace
}  // namespace velmor::control

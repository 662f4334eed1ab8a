/*
 * Checks how image names are split and how SaveImage picks a free one. The saving test works with
 * real files in a temporary folder, and its steps build on one another: files left by one call
 * decide the number that the next one gets.
 */
#include "automation/components/openai/image_files.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::action {
namespace {

TEST(ImageFilesTest, SplitsTheLastNumberOffTheStem) {
  // "-5" stays whole because a hyphen needs a character before it. The twenty nines do not fit in
  // 64 bits, so the prefix is still split off but the number is -1.
  const struct {
    std::string_view path;
    NumberedName expected;
  } cases[] = {
      {"photo", {"photo", -1}}, {"/a/photo-3.png", {"photo", 3}},
      {"a-1-2", {"a-1", 2}},    {"shot-12x.jpg", {"shot", 12}},
      {"-5", {"-5", -1}},       {"x-99999999999999999999", {"x", -1}},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(TrimPathWithAppendedNumerals(path), expected) << path;
  }
}

TEST(ImageFilesTest, NumbersBesideWhatExistsAndNeverOverwrites) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string photo = JoinPath(folder.Path(), "new", "photo");
  EXPECT_EQ(MUST(SaveImage(photo, "1", false)), photo + ".png");
  // "photo.png" has no number and counts as -1, so the first numbered name is -1 + 1 = 0.
  EXPECT_EQ(MUST(SaveImage(photo, "2", false)), photo + "-0.png");
  EXPECT_EQ(MUST(SaveImage(photo, "3", false)), photo + "-1.png");
  EXPECT_EQ(MUST(ReadFile(photo + ".png")), "1");

  // Any extension counts for the number; a numbered name is kept free of collisions.
  const std::string shot = JoinPath(folder.Path(), "shot-2.jpg");
  MUST(WriteFile(shot, "old"));
  MUST(WriteFile(JoinPath(folder.Path(), "shot-5.png"), "five"));
  // The highest number is sought under the prefix "shot", where "shot-5.png" gives 5, but the new
  // name is built on the full stem "shot-2", hence "shot-2-6".
  EXPECT_EQ(MUST(SaveImage(shot, "a", false)), JoinPath(folder.Path(), "shot-2-6.jpg"));
  // "shot-2-6" splits into "shot-2" and 6, so it does not count for "shot". The search gives 5
  // again, 6 is found taken, and 7 is the next try.
  EXPECT_EQ(MUST(SaveImage(shot, "b", false)), JoinPath(folder.Path(), "shot-2-7.jpg"));
  EXPECT_EQ(MUST(ReadFile(shot)), "old");
  EXPECT_EQ(MUST(ReadFile(JoinPath(folder.Path(), "shot-2-6.jpg"))), "a");

  EXPECT_EQ(MUST(SaveImage(shot, "new", true)), shot);
  EXPECT_EQ(MUST(ReadFile(shot)), "new");

  // A number that cannot grow gives no next name; the files there stay as they were.
  const std::string last = JoinPath(folder.Path(), "last.png");
  MUST(WriteFile(last, "old"));
  MUST(WriteFile(JoinPath(folder.Path(), "last-9223372036854775807.png"), "high"));
  const Result<std::string> exhausted = SaveImage(last, "x", false);
  ASSERT_FALSE(exhausted) << *exhausted;
  EXPECT_EQ(exhausted.error().Text(),
            "tried to save image, but failed while finding increment: no number follows "
            "9223372036854775807");

  // A folder holding the name is an error and leads to no numbered file beside it.
  MUST(MakeFolder(JoinPath(folder.Path(), "box.png")));
  const Result<std::string> refused = SaveImage(JoinPath(folder.Path(), "box"), "x", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Text().starts_with(
      "tried to save OpenAI image file, but couldn't write to disk: "))
      << refused.error().Text();
}

}  // namespace
}  // namespace velmor::action

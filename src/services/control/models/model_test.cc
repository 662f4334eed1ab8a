/*
 * Tests how a model gets its labels from the archive at the end of its network file: what is
 * written and counted, what a small bound does, and what happens without labels. The fixture
 * builds the model on disk, and each test passes it an extraction with a bound of its own.
 */
#include "services/control/models/model.h"

#include <gmock/gmock.h>

#include "base/archive/zip_testing.h"
#include "base/file.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

using testing::StartsWith;

class ModelTest : public testing::Test {
 protected:
  // A TensorFlow Lite SSD model without labels of its own, whose network carries `embedded`.
  Model Make(const std::vector<archive::ZeroFile>& embedded) const {
    const Model model{.name = "m", .path = folder_.Path("m")};
    MUST(MakeFolder(model.path));
    // This engine and network together are enough to require labels; no recognition task is
    // needed.
    MUST(WriteFile(folder_.Path("m/settings.config"),
                   R"({"Engine": "TensorFlowLite", "Network": "SSD"})"));
    MUST(WriteFile(folder_.Path("m/m.tflite"), "weights" + archive::ZipOfZeros(embedded)));
    return model;
  }

  // GoogleTest builds a new fixture for each test, so each has its own folder.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(ModelTest, EmbeddedLabelsCountAgainstThePackagesBound) {
  // Of the 1,015 bytes in the archive, the 5 of "other.txt" must stay out of the count.
  const Model model = Make({{"dict.txt", 10}, {"labels.txt", 1000}, {"other.txt", 5}});
  archive::Extraction extraction =
      MUST(archive::Extraction::Begin(folder_.Path(), 4 * archive::kEntryCost));
  ASSERT_OK(model.EnsureLabelFile(extraction));
  const FileInfo labels = MUST(Stat(folder_.Path("m/labels.txt")));
  // The size shows that "labels.txt", the later entry, replaced the 10 bytes of "dict.txt".
  EXPECT_EQ(labels.size, 1000u);
  EXPECT_EQ(labels.mode, kFileMode);
  // Both label files were written, to the one name.
  EXPECT_EQ(extraction.Written(), 1010 + 2 * archive::kEntryCost);
}

TEST_F(ModelTest, LabelsBeyondTheBoundAreRefusedAsSuchAndLeaveNothing) {
  // A few hundred bytes of archive that would write 60 MB.
  const Model model = Make({{"labels.txt", 60'000'000}});
  archive::Extraction extraction = MUST(archive::Extraction::Begin(folder_.Path(), 1 << 20));
  const Status ensured = model.EnsureLabelFile(extraction);
  EXPECT_TRUE(ensured.Is(kErrTooLarge));
  EXPECT_THAT(ErrorText(ensured), StartsWith("unzip archive: "));
  EXPECT_FALSE(PathExists(folder_.Path("m/labels.txt")));
}

TEST_F(ModelTest, ANetworkWithoutLabelsLacksThem) {
  // The first round overwrites the network with plain text; the empty one keeps the archive from
  // Make(), which has no label file in it.
  for (const std::string network : {"no archive", ""}) {
    const Model model = Make({{"other.txt", 5}});
    if (!network.empty()) MUST(WriteFile(folder_.Path("m/m.tflite"), network));
    archive::Extraction extraction = MUST(archive::Extraction::Begin(folder_.Path()));
    EXPECT_TRUE(model.EnsureLabelFile(extraction).Is(kErrMissingLabelFile)) << network;
    MUST(RemoveAll(model.path));
  }
}

}  // namespace
}  // namespace velmor::control

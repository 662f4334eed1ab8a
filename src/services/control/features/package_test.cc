/*
 * Builds archives in memory, unpacks them as an import would and checks three bounds: the expanded
 * size of a package, the size of one resource and the depth of a path.
 */
#include "services/control/features/package.h"

#include <gmock/gmock.h>

#include <chrono>

#include "base/archive/zip_testing.h"
#include "base/archive/zip_writer.h"
#include "support/expect.h"

namespace velmor::control {
namespace {

constexpr uint64_t kMebibyte = 1 << 20;

class PackageTest : public testing::Test {
 protected:
  // Unpacks `archive` as an import does.
  Result<FeaturePackage> Unzip(const std::string& archive) {
    const std::string path = folder_.Path("feature.zip");
    MUST(WriteFile(path, archive));
    return FeaturePackage::Unzip(path, folder_.Path(fmt::format("unpacked{}", ++unpacked_)));
  }

  // Gives each call a new folder, "unpacked1", then "unpacked2", as extraction needs one that
  // doesn't exist yet.
  int unpacked_ = 0;

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(PackageTest, AnUploadThatExpandsPastAPackageStopsAtTheBound) {
  // A tenth of a megabyte of upload whose action is far more than a package holds.
  const std::string bomb =
      archive::ZipOfZeros({{"package.json", 0}, {"actions/x.acs", 100 * kMebibyte}});
  // Under 131,072 bytes, so it is the expanded size that gets the archive refused, not the
  // upload's.
  ASSERT_LT(bomb.size(), kMebibyte / 8);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(Unzip(bomb).Is(kErrTooLarge));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(PathExists(folder_.Path("unpacked1/actions/x.acs")));
}

TEST_F(PackageTest, AResourceIsReadOnlyUpToTheSizeOfARequest) {
  StringWriter output;
  archive::ZipWriter zip(output);
  ASSERT_OK(zip.AddText({.name = "package.json"}, R"({"Actions": [{"Id": "x"}]})"));
  // 9,437,186 bytes: well within the 64 MiB of a package, so unpacking succeeds and only reading
  // the resource fails.
  ASSERT_OK(zip.AddText({.name = "actions/x.acs"}, "{}" + std::string(9 * kMebibyte, ' ')));
  ASSERT_OK(zip.Close());
  const FeaturePackage package = MUST(Unzip(output.Take()));
  EXPECT_THAT(ErrorText(package.GetResources()),
              testing::MatchesRegex("failed to get action x: .*/x.acs: too large"));
}

TEST_F(PackageTest, AnEntryDeeperThanAPathCanReachIsRefused) {
  // 21 folders of 200 characters: the file's path is past the system's limit.
  EXPECT_TRUE(Unzip(archive::DeepZip(21, 200)).Is(archive::kErrTooDeep));
  // Three folders come to about 600 characters, against 4,200 for the 21 above.
  EXPECT_OK(Unzip(archive::DeepZip(3, 200)));
}

}  // namespace
}  // namespace velmor::control

#include "base/disk_room.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/io.h"
#include "base/save_stream.h"
#include "base/scratch_file.h"
#include "support/expect.h"

namespace velmor {
namespace {

constexpr uint64_t kRoom = 3 << 20;

// What may be written at once is bounded for all the writers of the process, and a writer past it
// fails before it writes, leaving what it made to be removed.
TEST(DiskRoomTest, WritersShareTheRoomAndGiveItBack) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(kRoom));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string mebibyte(1 << 20, 'x');
  {
    ScratchFile first = MUST(ScratchFile::Create(folder.Path(), "a*"));
    ScratchFile second = MUST(ScratchFile::Create(folder.Path(), "b*"));
    EXPECT_OK(first.Get().Write(mebibyte));
    EXPECT_OK(first.Get().Write(mebibyte));
    EXPECT_OK(second.Get().Write(mebibyte));
    const Status past = second.Get().Write("y");
    EXPECT_TRUE(past.Is(kErrInsufficientStorage));
    EXPECT_THAT(ErrorText(past), testing::EndsWith(": insufficient storage"));
    EXPECT_EQ(MUST(second.Get().Stat()).size, mebibyte.size());
  }
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 0);

  // A declared length is reserved at once.
  File file = MUST(File::Create(folder.Path("declared")));
  EXPECT_TRUE(file.ChargeToDisk(kRoom + 1).Is(kErrInsufficientStorage));
  EXPECT_OK(file.ChargeToDisk(kRoom));
  EXPECT_TRUE(
      MUST(FileReplacement::Begin(folder.Path("other"))).Write("z").Is(kErrInsufficientStorage));
  EXPECT_OK(file.Write(mebibyte));
}

// A file that a request or a job writes whole is charged for all of it before any of it is
// written, and one that the room cannot hold is not left behind.
TEST(DiskRoomTest, AFileWrittenWholeIsChargedFirst) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(kRoom));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Status past = WriteChargedFile(folder.Path("upload"), std::string(kRoom + 1, 'x'));
  EXPECT_TRUE(past.Is(kErrInsufficientStorage));
  EXPECT_EQ(MUST(ListFolder(folder.Path())).size(), 0);
  ASSERT_OK(WriteChargedFile(folder.Path("upload"), std::string(kRoom, 'x')));
  EXPECT_EQ(MUST(Stat(folder.Path("upload"))).size, kRoom);
}

// A writer keeps room for what it writes last: the writes before it cannot take that room.
TEST(DiskRoomTest, RoomReservedAheadStaysForTheWritesThatNeedIt) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(kRoom));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  File file = MUST(File::Create(folder.Path("kept")));
  EXPECT_OK(file.ReserveAhead(kRoom));  // Not charged: nothing to keep.
  ASSERT_OK(file.ChargeToDisk());
  const std::string mebibyte(1 << 20, 'x');
  EXPECT_OK(file.ReserveAhead(mebibyte.size() + 10));
  EXPECT_OK(file.Write(mebibyte));
  EXPECT_OK(file.ReserveAhead(10));  // Held already.
  EXPECT_TRUE(file.ReserveAhead(kRoom - mebibyte.size() + 1).Is(kErrInsufficientStorage));
  EXPECT_OK(file.ReserveAhead(kRoom - mebibyte.size()));
  EXPECT_TRUE(
      MUST(FileReplacement::Begin(folder.Path("other"))).Write("z").Is(kErrInsufficientStorage));
  EXPECT_OK(file.Write(std::string(kRoom - mebibyte.size(), 'y')));
}

TEST(DiskRoomTest, ASavedStreamPastTheRoomLeavesNothing) {
  const ScopedEnvironment room("VELMOR_DISK_ROOM", std::to_string(kRoom));
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  StringReader small(std::string(kRoom, 'x'));
  EXPECT_OK(SaveStream(folder.Path("fits"), small));
  StringReader large(std::string(kRoom + 1, 'x'));
  EXPECT_TRUE(SaveStream(folder.Path("large"), large).Is(kErrInsufficientStorage));
  EXPECT_FALSE(PathExists(folder.Path("large")));

  // Without the setting the room is that of the disk, less what stays for others.
  const ScopedEnvironment unset("VELMOR_DISK_ROOM", std::nullopt);
  File file = MUST(File::Create(folder.Path("disk")));
  EXPECT_TRUE(file.ChargeToDisk(MUST(FreeSpace(folder.Path()))).Is(kErrInsufficientStorage));
  EXPECT_OK(file.ChargeToDisk(kRoom));
}

}  // namespace
}  // namespace velmor

/*
 * Runs the file operations against the real file system, with real links, pipes, sockets, devices
 * and child processes. The tests build their trees in a temporary folder that the fixture makes
 * afresh for each of them, and compare either the kind of an error or its whole text, so the
 * wording of messages is under test too. Races are played out in two ways: by acting from a
 * callback or between two calls, or with a second thread over many rounds. Where a process must
 * die or run out of room, the work is done in a forked child and the parent looks at what is left.
 */
#include "base/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "base/file_size_testing.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;

class FileTest : public testing::Test {
 protected:
  // The path need not exist: names such as "missing" are passed here on purpose and never made.
  std::string At(std::string_view name) const { return folder_.Path(name); }

  // The target is stored as it is given, so "secret" is resolved from the link's own folder, while
  // At() gives a target that does not depend on it. A failed assertion here leaves this helper
  // alone: the test is marked as failed but its body runs on.
  void Link(std::string_view name, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), At(name).c_str()), 0);
  }

  // googletest makes a new fixture object for each test, so no test sees the files of another, and
  // the folder goes when that object is destroyed.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(FileTest, ErrorsNameTheOperationAndThePath) {
  ASSERT_OK(WriteFile(At("file"), "x"));

  EXPECT_EQ(ErrorText(MakeFolder(At("file"))), "mkdir " + At("file") + ": file exists");
  // The parent "file" exists but is a regular file, which has to be told apart from a name that is
  // taken at the end of the path.
  EXPECT_TRUE(MakeFolders(At("file/a/b")).Is(kErrFileNotFolder));
  EXPECT_TRUE(ReadFile(At("missing")).Is(kErrNotFound));
  // The text names the target that the caller asked for, not some scratch name beside it.
  EXPECT_EQ(ErrorText(ReplaceFile(At("missing/x"), "")),
            "open " + At("missing/x") + ": no such file or directory");
  // The length 5 keeps the zero byte and ".txt" in the string. Passed on as a C string the name
  // would end at that byte and read "file", which exists, so the name has to be refused before it
  // gets that far.
  EXPECT_FALSE(ReadFile(At("file") + std::string("\0.txt", 5)));
}

TEST_F(FileTest, AModificationTimePastTheNanosecondCountIsKeptWhole) {
  // 15000000000 seconds are 1.5e19 nanoseconds, while a signed 64-bit count ends near 9.2e18. The
  // seconds and the rest are therefore compared as two numbers first, and as one Time after that.
  ASSERT_OK(WriteFile(At("late"), "x"));
  // 2446-05-10 and a little, past what 64 bits of nanoseconds hold.
  const timespec times[2] = {{.tv_sec = 15000000000, .tv_nsec = 290000000},
                             {.tv_sec = 15000000000, .tv_nsec = 290000000}};
  // The first entry is the access time and the second the modification time; they are equal here,
  // and the second is what is read back.
  ASSERT_EQ(::utimensat(AT_FDCWD, At("late").c_str(), times, 0), 0);
  const FileInfo info = MUST(Stat(At("late")));
  EXPECT_EQ((std::pair{info.modified_seconds, info.modified_nanoseconds}),
            (std::pair{int64_t{15000000000}, int64_t{290000000}}));
  EXPECT_EQ(info.ModifiedTime(), Time::FromUnix(15000000000, 290000000));

  // Set as it was read, the time stays the same, to the nanosecond.
  ASSERT_OK(WriteFile(At("copy"), "x"));
  ASSERT_OK(SetModified(At("copy"), info.ModifiedTime()));
  EXPECT_EQ(MUST(Stat(At("copy"))).ModifiedTime(), info.ModifiedTime());
}

TEST_F(FileTest, ABoundedReadStopsAtItsLimit) {
  ASSERT_OK(WriteFile(At("small"), "12345"));
  // The limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4.
  EXPECT_EQ(MUST(ReadFile(At("small"), 5)), "12345");
  EXPECT_EQ(ErrorText(ReadFile(At("small"), 4)), "read " + At("small") + ": too large");

  // A gigabyte that takes no room: its size alone refuses it, so nothing of it is read.
  File sparse = MUST(File::Create(At("sparse")));
  // Extending an empty file by truncation leaves a hole, so the size is 2^30 bytes with no data
  // written. The read below allows 2^20.
  ASSERT_OK(sparse.Truncate(uint64_t{1} << 30));
  ASSERT_OK(sparse.Close());
  EXPECT_TRUE(ReadFile(At("sparse"), 1 << 20).Is(kErrTooLarge));

  // The kernel's files state no size, and are counted as they are read.
  EXPECT_TRUE(ReadFile("/proc/self/status", 8).Is(kErrTooLarge));
  // A stated size of 0 must not be taken for an empty file, so with room enough the content has to
  // come back.
  EXPECT_FALSE(MUST(ReadFile("/proc/self/status", 1 << 20)).empty());
  EXPECT_TRUE(ReadFile(At("missing"), 8).Is(kErrNotFound));
}

// A pipe at a name that a user gave held the reader for ever, and /dev/zero filled its memory.
TEST_F(FileTest, AReadOfARegularFileTakesNothingElse) {
  ASSERT_OK(WriteFile(At("file"), "12345"));
  // A link is followed here: what counts is the kind of file that the open reaches, not the kind
  // of the name.
  Link("link", At("file"));
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  ASSERT_OK(MakeFolder(At("folder")));

  // Every whole-file read, bounded or not, for a settings or package file put there by another.
  const std::vector<std::pair<std::string, std::function<Result<std::string>(std::string_view)>>>
      reads = {
          {"ReadFile", [](std::string_view path) { return ReadFile(path); }},
          {"ReadFile bounded", [](std::string_view path) { return ReadFile(path, 5); }},
          {"ReadRegularFile", [](std::string_view path) { return ReadRegularFile(path, 5); }},
      };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MUST(read(At("link"))), "12345");
    // Nothing writes to the pipe, so a plain blocking open of it would hang the test instead of
    // failing it. The text says "open" and not "read", which places the refusal before the first
    // byte is taken.
    for (const std::string& other : {At("folder"), std::string("/dev/zero"), At("pipe")}) {
      EXPECT_EQ(ErrorText(read(other)), "open " + other + ": not a regular file");
      EXPECT_TRUE(read(other).Is(kErrNotRegularFile)) << other;
    }
    EXPECT_TRUE(read(At("missing")).Is(kErrNotFound));
    EXPECT_EQ(ErrorText(read(At("missing"))),
              "open " + At("missing") + ": no such file or directory");
  }
  // The file holds five bytes, one more than allowed. Being regular does not lift the bound, and
  // the /proc file, which states no size, is still counted.
  EXPECT_EQ(ErrorText(ReadRegularFile(At("file"), 4)), "read " + At("file") + ": too large");
  EXPECT_TRUE(ReadRegularFile("/proc/self/status", 8).Is(kErrTooLarge));

  // The same checks for a file that is read bit by bit.
  File opened = MUST(OpenRegularFile(At("link")));
  // The link leads to a regular file, so it is opened and read like the file itself.
  EXPECT_EQ(MUST(ReadAll(opened)), "12345");
  for (const std::string& other : {At("pipe"), At("folder"), std::string("/dev/zero")}) {
    EXPECT_TRUE(OpenRegularFile(other).Is(kErrNotRegularFile)) << other;
  }
  EXPECT_TRUE(OpenRegularFile(At("missing")).Is(kErrNotFound));
}

// A payload may come through a pipe on purpose, and is still bounded.
TEST_F(FileTest, AStreamIsReadToItsEndWithinItsLimit) {
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  // Opening a pipe for writing waits for a reader, and opening it for reading waits for a writer.
  // Both ends in one thread would wait for ever, hence the second thread.
  std::thread writer([&] { ASSERT_OK(WriteFile(At("pipe"), "piped")); });
  EXPECT_EQ(MUST(ReadStream(At("pipe"), 5)), "piped");
  writer.join();

  // This device has no end, so the count of bytes is what stops the read, once more than 65536
  // have come.
  EXPECT_EQ(ErrorText(ReadStream("/dev/zero", 1 << 16)), "read /dev/zero: too large");
  ASSERT_OK(WriteFile(At("file"), "12345"));
  // Five bytes under a limit of 5: a regular file is accepted here too, with the same inclusive
  // bound.
  EXPECT_EQ(MUST(ReadStream(At("file"), 5)), "12345");
  EXPECT_TRUE(ReadStream(At("missing"), 5).Is(kErrNotFound));
}

TEST_F(FileTest, AFileCreatedWithoutWaitingRefusesAPipeWithoutReader) {
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  // With no reader at the other end, a non-blocking open for writing fails with ENXIO, whose text
  // is the one expected. Appending must not bring the wait back.
  for (const bool append : {false, true}) {
    EXPECT_EQ(ErrorText(File::CreateWithoutWaiting(At("pipe"), append)),
              "open " + At("pipe") + ": no such device or address");
  }
  EXPECT_EQ(ErrorText(File::OpenForWritingWithoutWaiting(At("pipe"))),
            "open " + At("pipe") + ": no such device or address");

  ASSERT_OK(WriteFile(At("file"), "old"));
  // With true the old content stays and the write goes after it, giving "old+new". With false,
  // further down, the file is emptied first, giving "new".
  File appended = MUST(File::CreateWithoutWaiting(At("file"), true));
  ASSERT_OK(appended.Write("+new"));
  ASSERT_OK(appended.Close());
  EXPECT_EQ(MUST(ReadFile(At("file"))), "old+new");
  File created = MUST(File::CreateWithoutWaiting(At("file"), false));
  // The flag serves the open alone and has to be cleared afterwards. Left on, a later plain write
  // to a full pipe would fail with EAGAIN instead of waiting for the reader.
  EXPECT_EQ(::fcntl(created.GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_OK(created.Write("new"));
  ASSERT_OK(created.Close());
  EXPECT_EQ(MUST(ReadFile(At("file"))), "new");
  File kept = MUST(File::OpenForWritingWithoutWaiting(At("file")));
  EXPECT_EQ(::fcntl(kept.GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);
  // One byte is written over the start of "new" and the rest stays, giving "New". An open that
  // emptied the file would leave "N".
  ASSERT_OK(kept.Write("N"));
  ASSERT_OK(kept.Close());
  EXPECT_EQ(MUST(ReadFile(At("file"))), "New");
  // A missing file is made, and is empty when closed without a write.
  ASSERT_OK(MUST(File::OpenForWritingWithoutWaiting(At("made"))).Close());
  EXPECT_EQ(MUST(ReadFile(At("made"))), "");
}

// A pipe whose reader has stopped reading held its writer for good, past any cancellation.
TEST_F(FileTest, AWriteForAContextWaitsForAStalledReaderOnlyWhileTheContextLasts) {
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
  // The reading end has to come first: a non-blocking open for reading succeeds without a writer,
  // and the open for writing below then finds its reader.
  const int reader = ::open(At("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  File pipe = MUST(File::CreateWithoutWaiting(At("pipe"), false));
  // One mebibyte is more than a pipe holds by default on Linux, so the write fills the pipe and
  // has to wait while nobody reads.
  const std::string data(1 << 20, 'x');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(pipe.Write(data, Context().WithTimeout(100ms)).Is(kErrDeadlineExceeded));
  // The bound is far above the 100 ms of the context, so that a slow machine passes while a write
  // that ignores the context does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // However the write waits within its context, the descriptor has to be back in blocking mode
  // when it returns.
  EXPECT_EQ(::fcntl(pipe.GetDescriptor(), F_GETFL) & O_NONBLOCK, 0);

  // A reader that reads takes all of it, and so does a regular file.
  std::array<char, 65536> buffer;
  // Takes out what the write that timed out had put into the pipe, so that the count below covers
  // the second write alone. The writing end is still open, so an empty pipe gives -1 and not 0,
  // which ends the loop as well.
  while (::read(reader, buffer.data(), buffer.size()) > 0) {
  }
  size_t taken = 0;
  std::thread reading([&] {
    // A count of 0 means that the writing end is closed, and is the one way out of the loop. A
    // negative count is taken as a pipe that is empty for now, and the read is tried again after a
    // millisecond.
    for (ssize_t count = 0; (count = ::read(reader, buffer.data(), buffer.size())) != 0;) {
      if (count > 0) taken += count;
      if (count < 0) std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_OK(pipe.Write(data, Context().WithTimeout(10s)));
  // The close has to come before the join, as the reading thread ends when it sees the end of the
  // pipe.
  ASSERT_OK(pipe.Close());
  reading.join();
  ::close(reader);
  EXPECT_EQ(taken, data.size());
  File file = MUST(File::Create(At("file")));
  ASSERT_OK(file.Write(data, Context()));
  ASSERT_OK(file.Close());
  EXPECT_EQ(MUST(ReadFile(At("file"))), data);
}

TEST_F(FileTest, AModeIsSetOnlyOnAFileOrFolderAtTheEndOfALink) {
  ASSERT_OK(WriteFile(At("file"), "x", 0644));
  ASSERT_OK(MakeFolder(At("folder")));
  ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0644), 0);
  Link("to-file", At("file"));
  Link("to-pipe", At("pipe"));

  // The mode is set through the link, on the file it leads to, and is read back from the file's
  // own name.
  ASSERT_OK(SetMode(At("to-file"), 0600));
  EXPECT_EQ(MUST(Stat(At("file"))).mode, 0600u);
  ASSERT_OK(SetMode(At("folder"), 0700));
  EXPECT_EQ(MUST(Stat(At("folder"))).mode, 0700u);
  // What a link leads to that is no file of this program's, such as a device or a pipe, keeps
  // its mode.
  for (const char* name : {"pipe", "to-pipe"}) {
    // The message gives the name that was passed in, which for "to-pipe" is the link and not the
    // pipe behind it.
    EXPECT_EQ(ErrorText(SetMode(At(name), 0600)), "chmod " + At(name) + ": not a regular file");
  }
  EXPECT_EQ(MUST(Stat(At("pipe"))).mode, 0644u);
  EXPECT_TRUE(SetMode(At("missing"), 0600).Is(kErrNotFound));
}

TEST_F(FileTest, TheFileSystemsSizeHoldsItsFreeSpace) {
  const FileSystemBlocks blocks = MUST(FileSystemSize(folder_.Path()));
  EXPECT_GT(blocks.block_size, 0u);
  // Both are counts of blocks; they become bytes when multiplied by the block size, as in the
  // comparison below.
  EXPECT_LE(blocks.free, blocks.total);
  // What an unprivileged writer may add leaves out the superuser's reserve.
  EXPECT_LE(MUST(FreeSpace(folder_.Path())), blocks.free * blocks.block_size);
  EXPECT_TRUE(FileSystemSize(At("missing")).Is(kErrNotFound));
}

TEST_F(FileTest, AReplacementShowsOnlyWhenCommitted) {
  ASSERT_OK(ReplaceFile(At("secret"), "old", kPrivateFileMode));
  Link("link", "secret");
  {
    // Goes out of scope without a commit, which has to drop the half-written content and leave
    // "old" under the name.
    FileReplacement abandoned = MUST(FileReplacement::Begin(At("secret")));
    ASSERT_OK(abandoned.Write("half"));
  }
  EXPECT_EQ(MUST(ReadFile(At("secret"))), "old");

  // The write goes through the link to the file it names. Replacing the link itself would leave
  // "old" in the target.
  ASSERT_OK(ReplaceFile(At("link"), "new"));
  EXPECT_EQ(MUST(ReadFile(At("secret"))), "new");
  // The second replacement was given no mode, so the private one was carried over from the file it
  // replaced.
  EXPECT_EQ(MUST(Stat(At("secret"))).mode, kPrivateFileMode);
  // The two entries are the file and the link: neither the abandoned replacement nor the finished
  // one left anything beside them.
  EXPECT_EQ(MUST(ListFolder(folder_.Path())).size(), 2);

  // One of several in a folder, which its caller syncs after the last.
  FileReplacement batched = MUST(FileReplacement::Begin(At("secret")));
  ASSERT_OK(batched.Write("newer"));
  ASSERT_OK(batched.CommitWithoutFolderSync());
  ASSERT_OK(SyncFolder(folder_.Path()));
  EXPECT_EQ(MUST(ReadFile(At("secret"))), "newer");
  EXPECT_EQ(MUST(ListFolder(folder_.Path())).size(), 2);

  // A new file loses to one that another writer has made since it began.
  FileReplacement late = MUST(FileReplacement::Begin(At("new")));
  // Both begin while the name is free, so what decides is the state at the commit and not at the
  // beginning. The later commit is refused and the first content stays.
  FileReplacement early = MUST(FileReplacement::Begin(At("new")));
  ASSERT_OK(early.Write("early"));
  ASSERT_OK(early.CommitNew());
  ASSERT_OK(late.Write("late"));
  EXPECT_TRUE(late.CommitNew().Is(kErrExists));
  EXPECT_EQ(MUST(ReadFile(At("new"))), "early");
}

// A writer killed in the middle leaves nothing beside its target, where a named scratch file would
// stay for good: nothing ever removes it.
TEST_F(FileTest, AReplacementWhoseWriterIsKilledLeavesNothing) {
  ASSERT_OK(MakeFolder(At("out")));
  ASSERT_OK(WriteFile(At("out/kept"), "old"));
  // One replacement has an existing target and one a new name, and they begin through the two
  // different entry points.
  const std::function<Result<FileReplacement>()> beginnings[] = {
      [&] { return FileReplacement::Begin(At("out/kept")); },
      [&] { return FileReplacement::BeginBelow(folder_.Path(), "out/new"); }};
  for (const auto& begin : beginnings) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Result<FileReplacement> replacement = begin();
      // The content is written but never committed. The outcome of the write is dropped on
      // purpose: the exit status tells whether the replacement was begun.
      if (replacement) (void)replacement->Write(std::string(100000, 'x'));
      ::_exit(replacement ? 0 : 1);  // As a kill would: no destructor runs.
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Without this check a child that failed to begin would leave the folder just as clean, and
    // the test would prove nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_THAT(ListFilesBelow(At("out")), ElementsAre(At("out/kept")));
  EXPECT_EQ(MUST(ReadFile(At("out/kept"))), "old");
}

TEST_F(FileTest, CopyingLosesNothingSilently) {
  ASSERT_OK(WriteFile(At("a"), "short"));
  // Longer than the content that is copied over it: a copy that did not cut the target would leave
  // "shortlonger".
  ASSERT_OK(WriteFile(At("b"), "much longer"));

  ASSERT_OK(CopyFile(At("a"), At("b")));
  // Source and target are one file here. Emptying the target before reading would lose the
  // content.
  ASSERT_OK(CopyFile(At("b"), At("b")));
  EXPECT_EQ(MUST(ReadFile(At("b"))), "short");
  // This device can be opened, but writes to it fail with ENOSPC, so the error has to come back
  // from the copying itself.
  EXPECT_EQ(ErrorNumber(CopyFile(At("a"), "/dev/full").error()), ENOSPC);
}

TEST_F(FileTest, WalksAndRemovalsFollowNoLink) {
  ASSERT_OK(MakeFolders(At("kept/inner")));
  ASSERT_OK(MakeFolders(At("tree/skipped/inner")));
  ASSERT_OK(MakeFolders(At("tree/a/b")));
  Link("tree/link", At("kept"));

  std::vector<std::string> seen;
  ASSERT_OK(WalkFolder(At("tree"), [&](const FolderEntry& entry) -> Result<WalkStep> {
    seen.push_back(TRY(RelativePath(At("tree"), entry.path)));
    // A skipped folder is still reported itself, but "skipped/inner" is not. The link is reported
    // as an entry and not entered, or "link/inner" would be in the list.
    return entry.name == "skipped" ? WalkStep::kSkipFolder : WalkStep::kContinue;
  }));
  EXPECT_THAT(seen, ElementsAre("a", "a/b", "link", "skipped"));

  // A folder that is swapped for a link once it has been listed is not entered.
  seen.clear();
  const Status swapped = WalkFolder(At("tree"), [&](const FolderEntry& entry) -> Result<WalkStep> {
    seen.push_back(TRY(RelativePath(At("tree"), entry.path)));
    // The callback gets the entry before the walk opens that folder, so a change made here falls
    // exactly between the listing and the opening.
    if (entry.name == "a") {
      TRY(Rename(At("tree/a"), At("tree/moved")));
      Link("tree/a", At("kept"));
    }
    return WalkStep::kContinue;
  });
  // The walk ends with an error instead of passing over the swapped folder, so the entries after
  // "a" are not reported.
  EXPECT_FALSE(swapped);
  EXPECT_THAT(seen, ElementsAre("a"));
  // Takes away the planted link and puts the real folder back under its name, as the next walk
  // starts from the same tree.
  ASSERT_OK(Remove(At("tree/a")));
  ASSERT_OK(Rename(At("tree/moved"), At("tree/a")));

  // One that is removed once it has been listed holds nothing, and the walk goes on.
  seen.clear();
  ASSERT_OK(WalkFolder(At("tree"), [&](const FolderEntry& entry) -> Result<WalkStep> {
    seen.push_back(TRY(RelativePath(At("tree"), entry.path)));
    // The folder is gone by the time the walk would open it, so "a/b" is missing from the list.
    // This callback skips nothing, so "skipped/inner" shows up.
    if (entry.name == "a") TRY(RemoveAll(At("tree/a")));
    return WalkStep::kContinue;
  }));
  EXPECT_THAT(seen, ElementsAre("a", "link", "skipped", "skipped/inner"));

  // With a slash at its end the kernel would resolve the link to the folder behind it. The check
  // at the end of the test shows that the target's content survived.
  ASSERT_OK(RemoveAll(At("tree/link") + "/"));
  ASSERT_OK(RemoveAll(At("tree")));
  // Removing what is already gone counts as success.
  EXPECT_OK(RemoveAll(At("tree")));
  EXPECT_FALSE(PathExists(At("tree")));
  EXPECT_TRUE(FolderExists(At("kept/inner")));
}

TEST_F(FileTest, AListingEntersNoFolderThatIsSwappedForALink) {
  ASSERT_OK(MakeFolders(At("tree/a")));
  ASSERT_OK(WriteFile(At("tree/a/own"), ""));
  ASSERT_OK(MakeFolders(At("outside")));
  ASSERT_OK(WriteFile(At("outside/secret"), ""));
  Link("tree/b", At("outside"));

  // Others who can write below the folder swap a folder and a link between the listing of their
  // folder and the opening of the folder.
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    // The exchange is atomic: both names exist at every moment, and what changes is which of them
    // is the folder and which the link.
    while (!done) {
      ::renameat2(AT_FDCWD, At("tree/a").c_str(), AT_FDCWD, At("tree/b").c_str(), RENAME_EXCHANGE);
    }
  });
  int reached = 0;
  // The swap has to hit a narrow gap, so one listing would prove little; many rounds make a hit
  // likely if the gap is there.
  for (int round = 0; round < 2000; ++round) {
    // The name "secret" exists in the outside folder alone, so a path that ends with it was
    // reached through the link, whichever of the two names it had at that moment.
    reached += static_cast<int>(
        std::ranges::count_if(ListFilesBelow(At("tree")),
                              [](std::string_view path) { return path.ends_with("/secret"); }));
  }
  // Has to be set before the join, as the thread runs until it sees it.
  done = true;
  swapper.join();
  EXPECT_EQ(reached, 0);
}

// Another account may put a link in place of the folder once it is open: what goes through the
// held folder stays in the folder that was opened.
TEST_F(FileTest, AHeldFolderIsTheOneThatWasOpenedWhateverTakesItsName) {
  ASSERT_OK(MakeFolders(At("home")));
  ASSERT_OK(MakeFolders(At("outside")));
  Link("home/linked", At("outside"));
  EXPECT_TRUE(HeldFolder::OpenBelow(At("home"), "linked").Is(kErrOutsideFolder));
  // Giving a mode allows missing folders to be made, but does not loosen the rule on links.
  EXPECT_TRUE(HeldFolder::OpenBelow(At("home"), "linked", 0700).Is(kErrOutsideFolder));
  EXPECT_TRUE(HeldFolder::OpenBelow(At("home"), "../outside").Is(kErrOutsideFolder));
  EXPECT_TRUE(HeldFolder::OpenBelow(At("home"), "missing").Is(kErrNotFound));
  ASSERT_OK(WriteFile(At("home/file"), "x"));
  EXPECT_TRUE(HeldFolder::OpenBelow(At("home"), "file").Is(kErrFileNotFolder));

  // With a mode the missing "made/inner" is created, where the call without one reported "missing"
  // as not found.
  const HeldFolder held = MUST(HeldFolder::OpenBelow(At("home"), "made/inner", 0700));
  EXPECT_TRUE(FolderExists(At("home/made/inner")));
  ASSERT_OK(Rename(At("home/made"), At("home/moved")));
  Link("home/made", At("outside"));
  // The old name now leads to the outside folder. The path comes from the held folder, so the file
  // lands in "moved/inner", where the opened folder went.
  ASSERT_OK(WriteFile(held.Path("archive.zip"), "archive"));
  EXPECT_EQ(MUST(ReadFile(At("home/moved/inner/archive.zip"))), "archive");
  EXPECT_THAT(MUST(ListFolder(At("outside"))), testing::IsEmpty());
  const HeldFolder again = MUST(HeldFolder::OpenBelow(At("home"), "moved/inner"));
  EXPECT_EQ(MUST(ReadFile(again.Path("archive.zip"))), "archive");
}

TEST_F(FileTest, BelowAFolderNothingIsReachedThroughALink) {
  ASSERT_OK(MakeFolders(At("outside")));
  ASSERT_OK(WriteFile(At("victim.txt"), "kept"));
  ASSERT_OK(MakeFolders(At("root/real")));
  Link("root/dirlink", At("outside"));
  Link("root/filelink", At("victim.txt"));
  // The root itself may be a link; only what lies below it is not followed.
  Link("rootlink", At("root"));

  // O_TRUNC makes a followed link visible: it would empty the victim's file, whose content is
  // compared at the end.
  constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
  ASSERT_OK(MakeFoldersBelow(At("rootlink"), "real/a/b"));
  File made = MUST(File::OpenBelow(At("rootlink"), "real/a/b/c.txt", kWrite));
  // The path is built from the root as it was passed in, with the link in it unresolved.
  EXPECT_EQ(made.Path(), At("rootlink/real/a/b/c.txt"));
  ASSERT_OK(made.Write("c"));
  ASSERT_OK(made.Close());
  EXPECT_EQ(MUST(ReadFile(At("root/real/a/b/c.txt"))), "c");

  // Different ways out: a link in the middle, a link at the end, a step up that returns to a link,
  // a step above the root, and an absolute name.
  for (const std::string_view name :
       {"dirlink/planted.txt", "filelink", "real/../dirlink/x", "../victim.txt", "/etc/x"}) {
    EXPECT_TRUE(File::OpenBelow(At("root"), name, kWrite).Is(kErrOutsideFolder)) << name;
    EXPECT_TRUE(FileReplacement::BeginBelow(At("root"), name).Is(kErrOutsideFolder)) << name;
  }
  EXPECT_TRUE(MakeFoldersBelow(At("root"), "dirlink/deeper").Is(kErrOutsideFolder));
  // The file made above stands where a folder is needed, which is a different error from leaving
  // the root.
  EXPECT_TRUE(MakeFoldersBelow(At("root"), "real/a/b/c.txt/d").Is(kErrFileNotFolder));
  EXPECT_TRUE(File::OpenBelow(At("root"), "missing/x", kWrite).Is(kErrNotFound));

  ASSERT_OK(MakeFolderBelow(At("rootlink"), "real/made"));
  EXPECT_TRUE(FolderExists(At("root/real/made")));
  // Making a single folder fails when it exists already, although existing parents on the way are
  // accepted.
  EXPECT_TRUE(MakeFolderBelow(At("root"), "real/made").Is(kErrExists));
  ASSERT_OK(RenameNoReplaceBelow(At("root"), "real/made", "real/renamed"));
  EXPECT_TRUE(FolderExists(At("root/real/renamed")));
  // Made again so that both names exist, and the rename has something that it must not replace.
  ASSERT_OK(MakeFolderBelow(At("root"), "real/made"));
  EXPECT_TRUE(RenameNoReplaceBelow(At("root"), "real/made", "real/renamed").Is(kErrExists));
  ASSERT_OK(WriteFile(At("outside/kept"), "kept"));
  EXPECT_TRUE(MakeFolderBelow(At("root"), "dirlink/made").Is(kErrOutsideFolder));
  // Source and target are checked each on its own: here the link is on the way to the source, and
  // in the next check on the way to the target.
  EXPECT_TRUE(RenameNoReplaceBelow(At("root"), "dirlink/kept", "real/x").Is(kErrOutsideFolder));
  EXPECT_TRUE(RenameNoReplaceBelow(At("root"), "real/made", "dirlink/x").Is(kErrOutsideFolder));
  // A link at the end of the source is moved as a link and not followed, unlike in an open for
  // writing, which refuses the same name.
  ASSERT_OK(RenameNoReplaceBelow(At("root"), "filelink", "real/moved-link"));
  EXPECT_EQ(MUST(StatLink(At("root/real/moved-link"))).type, FileType::kLink);
  // The link goes back to its old name, as its removal is tested further down.
  ASSERT_OK(Rename(At("root/real/moved-link"), At("root/filelink")));
  ASSERT_OK(Remove(At("outside/kept")));

  ASSERT_OK(MakeFolders(At("outside/tree")));
  EXPECT_TRUE(RemoveAllBelow(At("root"), "dirlink/tree").Is(kErrOutsideFolder));
  EXPECT_TRUE(FolderExists(At("outside/tree")));
  ASSERT_OK(RemoveAllBelow(At("rootlink"), "real/a"));
  EXPECT_FALSE(PathExists(At("root/real/a")));
  // The last part of the name may be a link, and then the link itself is removed. The file it
  // points to is compared at the end.
  ASSERT_OK(RemoveAllBelow(At("root"), "filelink"));
  ASSERT_OK(RemoveAllBelow(At("root"), "dirlink"));
  EXPECT_OK(RemoveAllBelow(At("root"), "missing/x"));
  // A failed listing becomes an empty one, which does not match either, so an error shows up as a
  // plain mismatch.
  EXPECT_THAT(ListFolder(At("root")).value_or(std::vector<FolderEntry>()),
              ElementsAre(testing::Field(&FolderEntry::name, "real")));
  ASSERT_OK(Remove(At("outside/tree")));

  // A replacement is put in place in the folder found at its beginning.
  FileReplacement replacement = MUST(FileReplacement::BeginBelow(At("rootlink"), "real/new.txt"));
  ASSERT_OK(replacement.Write("new"));
  // The folder moves away after the beginning and a link takes its name. Looking the name up again
  // at the commit would put the file into the outside folder.
  ASSERT_OK(Rename(At("root/real"), At("root/moved")));
  Link("root/real", At("outside"));
  ASSERT_OK(replacement.CommitNew());
  EXPECT_EQ(MUST(ReadFile(At("root/moved/new.txt"))), "new");
  {
    FileReplacement again = MUST(FileReplacement::BeginBelow(At("root"), "moved/new.txt"));
    ASSERT_OK(again.Write("newer"));
    ASSERT_OK(again.Commit());
    // Never committed, so its end must leave neither a change nor a scratch file; the listing
    // below finds one file.
    FileReplacement dropped = MUST(FileReplacement::BeginBelow(At("root"), "moved/new.txt"));
  }
  EXPECT_EQ(MUST(ReadFile(At("root/moved/new.txt"))), "newer");
  EXPECT_THAT(ListFilesBelow(At("root/moved")), ElementsAre(At("root/moved/new.txt")));
  EXPECT_THAT(ListFilesBelow(At("outside")), ElementsAre());
  EXPECT_EQ(MUST(ReadFile(At("victim.txt"))), "kept");
}

TEST_F(FileTest, AFolderThatOthersWriteGivesOnlyItsRegularFilesWithinABound) {
  ASSERT_OK(MakeFolders(At("shared/inner")));
  ASSERT_OK(WriteFile(At("secret.txt"), "secret"));
  ASSERT_OK(WriteFile(At("shared/inner/a.jpg"), "picture"));
  ASSERT_OK(WriteFile(At("shared/large.log"), std::string(100, 'x')));
  ASSERT_EQ(::mkfifo(At("shared/f.jpg").c_str(), 0600), 0);
  Link("shared/link.jpg", At("secret.txt"));
  Link("shared/zero", "/dev/zero");
  // Leads to the folder above the shared one, so "out/secret.txt" names a file that exists and is
  // refused for the way there.
  Link("shared/out", At("."));

  // A socket cannot be opened, and was read as an error that looked like a file.
  const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  const std::string socket_path = At("shared/sock.log");
  // The copy below adds no terminating zero. The array starts out zeroed, so a path strictly
  // shorter than it keeps one.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  // The picture is exactly 7 bytes long, which the limit of 7 still lets through.
  EXPECT_EQ(MUST(ReadSharedFile(At("shared"), "inner/a.jpg", 7)), "picture");
  const struct {
    std::string root;
    std::string_view name;
    const ErrorKind& kind;
  } refused[] = {
      {At("shared"), "f.jpg", kErrNotRegularFile},  // A pipe without a writer waited for good.
      {At("shared"), "sock.log", kErrNotRegularFile},
      {At("shared"), "inner", kErrNotRegularFile},
      {"/dev", "zero", kErrNotRegularFile},  // A device that never ends.
      {At("shared"), "link.jpg", kErrOutsideFolder},
      {At("shared"), "zero", kErrOutsideFolder},
      {At("shared"), "out/secret.txt", kErrOutsideFolder},
      {At("shared"), "../secret.txt", kErrOutsideFolder},
      {At("shared"), "large.log", kErrTooLarge},
      {At("shared"), "missing.jpg", kErrNotFound},
  };
  for (const auto& [root, name, kind] : refused) {
    // The limit is one byte below the 100 of "large.log", which is refused for its size; the other
    // names have to fail for their own reasons.
    const Result<std::string> content = ReadSharedFile(root, name, 99);
    EXPECT_TRUE(content.Is(kind)) << root << " " << name << ": " << ErrorText(content);
  }
  EXPECT_EQ(ErrorText(ReadSharedFile(At("shared"), "f.jpg", 99)),
            "open " + At("shared/f.jpg") + ": not a regular file");

  // A file that grows while it is read is read as it was when opened.
  SharedFile log = MUST(SharedFile::Open(At("shared"), "large.log", 100));
  // Appends through a second descriptor after the open. The file then has 1100 bytes, but the size
  // noted at the open stays at 100, and reading stops there.
  File writer = MUST(File::Append(At("shared/large.log")));
  ASSERT_OK(writer.Write(std::string(1000, 'y')));
  EXPECT_EQ(log.Info().size, 100);
  EXPECT_EQ(MUST(ReadAll(log)), std::string(100, 'x'));
  std::string tail(8, '\0');
  // Four bytes are left between 96 and the noted end at 100, so the buffer of 8 is filled in part.
  // At 100 itself the count is 0, although the file goes on.
  EXPECT_EQ(MUST(log.ReadAt(96, tail)), 4u);
  EXPECT_EQ(MUST(log.ReadAt(100, tail)), 0u);
}

TEST_F(FileTest, ALogInAFolderThatOthersWriteIsAppendedToOnlyAsARegularFileOfItsOwn) {
  ASSERT_OK(MakeFolders(At("logs/inner")));
  ASSERT_OK(WriteFile(At("outside.txt"), "kept"));
  ASSERT_OK(WriteFile(At("logs/day.log"), "one\n"));
  ASSERT_EQ(::mkfifo(At("logs/pipe.log").c_str(), 0600), 0);
  // A pipe with a reader at its other end, which an open for writing would have reached.
  const Descriptor reader(::open(At("logs/pipe.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  Link("logs/link.log", At("outside.txt"));
  Link("logs/new.log", At("missing.txt"));

  File day = MUST(SharedFile::Append(At("logs"), "day.log"));
  ASSERT_OK(day.Write("two\n"));
  EXPECT_EQ(MUST(ReadFile(At("logs/day.log"))), "one\ntwo\n");
  // The missing file is made, and the mask 077 shows that neither the group nor others get any
  // right to it.
  File made = MUST(SharedFile::Append(At("logs"), "inner/made.log", kPrivateFileMode));
  EXPECT_EQ(MUST(made.Stat()).mode & 077, 0u);

  const struct {
    std::string_view name;
    const ErrorKind& kind;
  } refused[] = {
      {"pipe.log", kErrNotRegularFile},
      {"inner", kErrNotRegularFile},
      {"link.log", kErrOutsideFolder},
      {"new.log", kErrOutsideFolder},  // A dangling link is not made through.
      {"../outside.txt", kErrOutsideFolder},
  };
  for (const auto& [name, kind] : refused) {
    const Result<File> file = SharedFile::Append(At("logs"), name);
    EXPECT_TRUE(file.Is(kind)) << name << ": " << ErrorText(file);
  }
  // The refused appends must have left the file behind the links as it was, and must not have made
  // the dangling link's target.
  EXPECT_EQ(MUST(ReadFile(At("outside.txt"))), "kept");
  EXPECT_FALSE(PathExists(At("missing.txt")));
}

TEST_F(FileTest, ATreeDeeperThanAPathCanNameIsRemoved) {
  // Made folder by folder below its parent, as extraction does, past the limit on a path.
  std::string deep;
  // 25 names of 200 characters and 24 separators are 5024 characters, past the 4096 of PATH_MAX on
  // Linux, while each name stays within the usual 255.
  for (int level = 0; level < 25; ++level) deep = JoinPath(deep, std::string(200, 'd'));
  const auto make_tree = [&](const std::string& root) {
    ASSERT_OK(MakeFolder(root));
    ASSERT_OK(MakeFoldersBelow(root, deep));
    File file = MUST(File::OpenBelow(root, JoinPath(deep, "x.acs"), O_WRONLY | O_CREAT));
    ASSERT_OK(file.Close());
    // Guards the test itself: on a system with a larger limit the tree would not be deep enough to
    // show anything.
    ASSERT_GT(file.Path().size(), PATH_MAX);
  };

  make_tree(At("tree"));
  ASSERT_OK(RemoveAll(At("tree")));
  EXPECT_FALSE(PathExists(At("tree")));

  // A temporary folder that holds such a tree still ends with its owner.
  {
    // Its destructor has to remove the deep tree, and has no way to report a failure, so the
    // parent folder is listed afterwards.
    const TemporaryFolder owner = MUST(TemporaryFolder::Create("deep-", folder_.Path()));
    make_tree(owner.Path("tree"));
  }
  EXPECT_THAT(MUST(ListFolder(folder_.Path())), ElementsAre());
}

TEST_F(FileTest, ATemporaryFolderEndsWithItsOwner) {
  {
    const TemporaryFolder inner = MUST(TemporaryFolder::Create("model-", folder_.Path()));
    EXPECT_THAT(BaseName(inner.Path()), testing::MatchesRegex("model-[0-9]+"));
    ASSERT_OK(WriteFile(inner.Path("x"), "x"));
  }
  EXPECT_TRUE(MUST(ListFolder(folder_.Path())).empty());
  // The text is a prefix and not a pattern, so an asterisk is refused instead of being replaced,
  // as it is for scratch files.
  EXPECT_EQ(ErrorText(TemporaryFolder::Create("a*")), "check a*: prefix contains asterisk");
}

TEST_F(FileTest, AbandonedTemporaryFoldersGoAndHeldOnesStay) {
  // A process that ends before its folder: killed, or stopped by a power cut.
  const std::string parent = folder_.Path();
  // Meant for a child process: std::_Exit runs no destructor, so the folder and the file in it
  // stay behind without an owner.
  const auto make_and_end = [&parent] {
    TemporaryFolder abandoned = MUST(TemporaryFolder::CreateHeld("import-", parent));
    MUST(WriteFile(abandoned.Path("feature.zip"), "zip"));
    abandoned.Release();
    std::_Exit(0);
  };
  // googletest runs the statement in a child process, so this process goes on and finds the
  // abandoned folder.
  EXPECT_EXIT(make_and_end(), testing::ExitedWithCode(0), "");
  ASSERT_OK(MakeFolder(folder_.Path("import-12")));
  ASSERT_OK(MakeFolder(folder_.Path("import-x")));
  ASSERT_OK(MakeFolder(folder_.Path("export-13")));
  ASSERT_OK(WriteFile(folder_.Path("import-14"), "a file"));
  const TemporaryFolder held = MUST(TemporaryFolder::CreateHeld("import-", parent));
  // The six are the child's folder, the four entries made by hand, and the one held here.
  ASSERT_EQ(MUST(ListFolder(parent)).size(), 6);

  ASSERT_OK(TemporaryFolder::RemoveAbandoned("import-", parent));
  std::vector<std::string> names;
  for (const FolderEntry& entry : MUST(ListFolder(parent))) names.push_back(entry.name);
  // Gone are the child's folder and "import-12", which have the prefix, digits after it and no
  // holder. The others fail on one point each: another prefix, a holder, a file instead of a
  // folder, no digits.
  EXPECT_THAT(names, testing::UnorderedElementsAre("export-13", BaseName(held.Path()), "import-14",
                                                   "import-x"));
}

TEST_F(FileTest, AHeldFolderIsMadeWhileASweepRuns) {
  // The sweep of another program's start may take a folder between its making and its lock.
  const std::string parent = folder_.Path();
  std::atomic<bool> done = false;
  std::thread sweeper([&] {
    while (!done) TemporaryFolder::RemoveAbandoned("keypair-", parent).Ignore();
  });
  // As with any race, one round shows little. Each folder is given up at the end of its round, so
  // the sweep keeps meeting new ones.
  int failed = 0;
  for (int round = 0; round < 3000; ++round) {
    Result<TemporaryFolder> held = TemporaryFolder::CreateHeld("keypair-", parent);
    // Counts two failures: a creation that gave up, and one that returned a folder which the sweep
    // had already removed.
    if (!held || !Stat(held->Path())) ++failed;
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(failed, 0);
}

TEST_F(FileTest, AScratchFileStaysOnlyWhenRenamedOrReleased) {
  {
    ScratchFile thrown = MUST(ScratchFile::Create(folder_.Path(), "tmp*.zip"));
    // The digits take the place of the asterisk. Without one, as in "shutdown" below, they go at
    // the end.
    EXPECT_THAT(BaseName(thrown.Path()), testing::MatchesRegex("tmp[0-9]+\\.zip"));
    EXPECT_EQ(MUST(Stat(thrown.Path())).mode, kPrivateFileMode);
    ASSERT_OK(thrown.Get().Write("half"));
  }
  EXPECT_TRUE(MUST(ListFolder(folder_.Path())).empty());

  ScratchFile renamed = MUST(ScratchFile::Create(folder_.Path(), "shutdown"));
  EXPECT_THAT(BaseName(renamed.Path()), testing::MatchesRegex("shutdown[0-9]+"));
  ASSERT_OK(renamed.Get().Write("whole"));
  ASSERT_OK(renamed.RenameTo(At("target")));
  ScratchFile kept = MUST(ScratchFile::Create(folder_.Path(), "upload*"));
  // Releasing gives the path to the caller and leaves the file in place for good.
  const std::string path = MUST(kept.Release());
  { ScratchFile moved = std::move(renamed); }
  // By now the owner of the renamed file has been moved from and the new owner destroyed. Neither
  // may remove the file, which has its final name.
  EXPECT_EQ(MUST(ReadFile(At("target"))), "whole");
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(ScratchFile::Create(At("missing"), "x*").Is(kErrNotFound));

  // A second scratch file for the same target does not replace the first one's.
  ScratchFile late = MUST(ScratchFile::Create(folder_.Path(), "late*"));
  ASSERT_OK(late.Get().Write("late"));
  EXPECT_TRUE(late.RenameToNew(At("target")).Is(kErrExists));
  EXPECT_EQ(MUST(ReadFile(At("target"))), "whole");
  // The refused rename left the scratch file as it was, so it can still be given another name.
  ASSERT_OK(late.RenameToNew(At("fresh")));
  EXPECT_EQ(MUST(ReadFile(At("fresh"))), "late");
}

TEST_F(FileTest, AnAppendThatFailsPartOfTheWayLeavesTheFileAsItWas) {
  const std::string path = At("day.log");
  ASSERT_OK(WriteFile(path, "first\n"));
  // The limit on file sizes holds for a whole process, so it is set in a child, where it cannot
  // disturb the other tests.
  const int status = FullDiskInChild([&](const FileSizeBound& bound) {
    // The file has 6 bytes, so 94 of the 201 to be appended fit below the bound of 100 before the
    // write stops short.
    if (!bound.Set(100)) return 2;
    Result<File> file = File::Append(path);
    // The append is expected to fail; 3 tells that it went through, or that the file could not be
    // opened.
    if (!file || file->AppendWhole(std::string(200, 'x') + "\n")) return 3;
    if (!bound.Lift()) return 2;
    // The same open file has to stay usable. Had the 94 bytes not been taken back, they would
    // stand between "first" and "after".
    return file->AppendWhole("after\n") ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(MUST(ReadFile(path)), "first\nafter\n");
}

TEST_F(FileTest, OnlyTheScratchFilesThatNoOneHoldsAreSweptAway) {
  // What a killed process leaves is a file of the pattern that nobody holds, as a released one.
  const std::string left = MUST(MUST(ScratchFile::Create(folder_.Path(), "tmp*.zip")).Release());
  ScratchFile closed = MUST(ScratchFile::Create(folder_.Path(), "tmp*.zip"));
  ASSERT_OK(closed.Get().Close());  // Still held, as a backup's archive is while it is sealed.
  // From here on, names that differ from the pattern in one point each: text after the ending, no
  // digits, another prefix; then a folder and a link whose names do fit.
  ASSERT_OK(WriteFile(At("tmp12.zip.keep"), "kept"));
  ASSERT_OK(WriteFile(At("tmpx.zip"), "kept"));
  ASSERT_OK(WriteFile(At("upload12.zip"), "kept"));
  ASSERT_OK(MakeFolder(At("tmp13.zip")));
  ASSERT_OK(WriteFile(At("target"), "kept"));
  ASSERT_EQ(::symlink(At("target").c_str(), At("tmp14.zip").c_str()), 0);

  // Another process's scratch file is passed by as well. It tells its name, then waits for the end.
  int named[2];
  int ended[2];
  ASSERT_EQ(::pipe(named), 0);
  ASSERT_EQ(::pipe(ended), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child closes its own copy of the second pipe's writing end first. While it kept that open,
  // its read below could not see the end of the pipe.
  if (child == 0) {
    ::close(ended[1]);
    Result<ScratchFile> theirs = ScratchFile::Create(folder_.Path(), "tmp*.zip");
    // A failed creation sends nothing, which the parent sees as a length of 0.
    const std::string name = theirs ? theirs->Path() : "";
    if (::write(named[1], name.data(), name.size()) < 0) _exit(1);
    ::close(named[1]);
    char end = 0;
    // Waits, holding the scratch file, until the parent closes its end of the pipe.
    if (::read(ended[0], &end, 1) < 0) _exit(1);
    // Runs no destructor, so the file stays behind as it would after a kill.
    _exit(0);
  }
  ::close(named[1]);
  ::close(ended[0]);
  char buffer[4096];
  // The parent has closed its writing end, so a child that ends without a word gives 0 here
  // instead of a wait without end.
  const ssize_t length = ::read(named[0], buffer, sizeof buffer);
  ::close(named[0]);
  ASSERT_GT(length, 0);
  const std::string theirs(buffer, static_cast<size_t>(length));

  ASSERT_OK(ScratchFile::RemoveAbandoned(folder_.Path(), "tmp*.zip"));
  EXPECT_FALSE(FileExists(left));
  EXPECT_TRUE(FileExists(closed.Path()));
  EXPECT_TRUE(FileExists(theirs));
  for (const std::string_view name : {"tmp12.zip.keep", "tmpx.zip", "upload12.zip", "target"}) {
    EXPECT_TRUE(FileExists(At(name))) << name;
  }
  EXPECT_TRUE(FolderExists(At("tmp13.zip")));
  // Looks at the link itself, as a look at its target would say nothing about whether the link was
  // removed.
  EXPECT_TRUE(StatLink(At("tmp14.zip")));
  ::close(ended[1]);
  int status = 0;
  // The child must have ended before the second sweep, because it holds its file until then.
  ASSERT_EQ(waitpid(child, &status, 0), child);

  // Once its process has ended, the other's file is left, and goes.
  ASSERT_OK(ScratchFile::RemoveAbandoned(folder_.Path(), "tmp*.zip"));
  EXPECT_FALSE(FileExists(theirs));
  EXPECT_TRUE(FileExists(closed.Path()));
  // A folder that does not exist has nothing to sweep, and is no error.
  EXPECT_OK(ScratchFile::RemoveAbandoned(At("missing"), "tmp*.zip"));
}

}  // namespace
}  // namespace velmor

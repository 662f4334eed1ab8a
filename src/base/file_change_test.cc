/*
 * Runs the file changes on real files in a temporary folder, against rivals such as threads, a
 * forked process and edits that rewrite the file themselves. Lost changes show as counters that
 * fall short of the sum of the steps, refused ones as an error with the old content still in
 * place. A rival write is staged inside the edit callback, which runs between the two reads, so
 * those cases need no timing.
 */
#include "base/file_change.h"

#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/expect.h"

namespace velmor {
namespace {

// GoogleTest makes a new fixture for each test, so names such as "count" never meet between tests;
// the folder goes with it.
class FileChangeTest : public testing::Test {
 protected:
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(FileChangeTest, ReadsAndWritesBackOneAtATime) {
  const std::string path = folder_.Path("count");
  std::vector<std::jthread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([&, writer] {
      // Each names the file in its own way.
      const std::string name = writer % 2 == 0 ? path : folder_.Path("./x/../count");
      for (int step = 0; step < 20; ++step) {
        ASSERT_OK(ModifyFile(name, 100, [](std::optional<std::string> current) {
          return Result<std::string>(std::to_string(current ? std::stoi(*current) + 1 : 1));
        }));
      }
    });
  }
  // Destroying a jthread joins it, so the file is read after all 8 * 20 = 160 steps; the first
  // finds no file and writes 1.
  writers.clear();
  EXPECT_EQ(MUST(ReadFile(path)), "160");

  const Result<std::string> refused = ModifyFile(
      path, 100, [](std::optional<std::string>) -> Result<std::string> { return Error("no"); });
  EXPECT_EQ(ErrorText(refused), "no");
  EXPECT_EQ(MUST(ReadFile(path)), "160");
  // The file holds three bytes, so a limit of 2 fails at the read, before the edit runs.
  EXPECT_TRUE(ModifyFile(path, 2, [](auto) { return Result<std::string>(""); }).Is(kErrTooLarge));
}

TEST_F(FileChangeTest, ASharedFileIsWrittenOnlyWhileItIsAsItWasRead) {
  const std::string root = folder_.Path();
  ASSERT_OK(ReplaceFile(folder_.Path("wcm.config"), "mine"));

  // A writer that comes between the read and the write, taking no lock, is read again and kept.
  int edits = 0;
  EXPECT_EQ(MUST(ModifySharedFile(root, "wcm.config", 100,
                                  [&](std::optional<std::string> current) -> Result<std::string> {
                                    // The first round read "mine" but finds "theirs" at its second
                                    // read, so its "mine+" is dropped and the edit runs again on
                                    // "theirs".
                                    if (++edits == 1)
                                      MUST(ReplaceFile(folder_.Path("wcm.config"), "theirs"));
                                    return *current + "+";
                                  })),
            "theirs+");
  EXPECT_EQ(edits, 2);
  const Result<std::string> restless =
      ModifySharedFile(root, "wcm.config", 100, [&](std::optional<std::string> current) {
        // Each round spoils its own comparison by one more "!", so the three attempts leave three
        // of them and "never" is not written.
        MUST(ReplaceFile(folder_.Path("wcm.config"), *current + "!"));
        return Result<std::string>("never");
      });
  EXPECT_TRUE(restless.Is(kErrChanged)) << ErrorText(restless);
  EXPECT_EQ(MUST(ReadFile(folder_.Path("wcm.config"))), "theirs+!!!");

  // A change made from what was read before a wait.
  const std::string read = MUST(ReadFile(folder_.Path("wcm.config")));
  ASSERT_OK(ReplaceFile(folder_.Path("wcm.config"), "newer"));
  const Status stale = ReplaceSharedFileIf(root, "wcm.config", 100, read, "stale");
  EXPECT_TRUE(stale.Is(kErrChanged)) << ErrorText(stale);
  EXPECT_EQ(MUST(ReadFile(folder_.Path("wcm.config"))), "newer");
  ASSERT_OK(ReplaceSharedFileIf(root, "wcm.config", 100, "newer", "newest"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("wcm.config"))), "newest");
  EXPECT_TRUE(ReplaceSharedFileIf(root, "new", 100, "", "x").Is(kErrChanged));
  ASSERT_OK(ReplaceSharedFileIf(root, "new", 100, std::nullopt, "x"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("new"))), "x");
}

TEST_F(FileChangeTest, AChangeThatItsReadersCouldNotTakeIsNotWritten) {
  // Whatever the bound of reading refuses is refused before it is written, so that the file stays
  // readable and whole.
  const std::string root = folder_.Path();
  ASSERT_OK(ReplaceFile(folder_.Path("settings"), "small"));
  // Makes 5 + 100 = 105 bytes of "small", five more than the limit of 100.
  const auto grow = [](std::optional<std::string> current) {
    return Result<std::string>(*current + std::string(100, 'x'));
  };
  const Result<std::string> shared = ModifySharedFile(root, "settings", 100, grow);
  EXPECT_TRUE(shared.Is(kErrTooLarge)) << ErrorText(shared);
  const Result<std::string> own = ModifyFile(folder_.Path("settings"), 100, grow);
  EXPECT_TRUE(own.Is(kErrTooLarge)) << ErrorText(own);
  EXPECT_EQ(MUST(ReadFile(folder_.Path("settings"))), "small");
  // The content matches and its 5 bytes can be read, so it is the 6 bytes of "larger" that are
  // refused.
  const Status expected = ReplaceSharedFileIf(root, "settings", 5, "small", "larger");
  EXPECT_TRUE(expected.Is(kErrTooLarge)) << ErrorText(expected);
  EXPECT_EQ(MUST(ReadFile(folder_.Path("settings"))), "small");
  // The bound is inclusive: six bytes pass a limit of 6.
  EXPECT_EQ(MUST(ModifySharedFile(root, "settings", 6,
                                  [](auto) { return Result<std::string>("sixsix"); })),
            "sixsix");
}

// Each process has its own copy of the in-process locks after fork(), so only the folder's
// advisory lock makes them take turns.
TEST_F(FileChangeTest, TwoProcessesChangeASharedFileInTurn) {
  const std::string root = folder_.Path();
  const auto count = [&] {
    for (int step = 0; step < 200; ++step) {
      const Result<std::string> counted =
          ModifySharedFile(root, "count", 100, [](std::optional<std::string> current) {
            return Result<std::string>(std::to_string(current ? std::stoi(*current) + 1 : 1));
          });
      if (!counted) return false;
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit() runs no destructors, so the child does not remove the folder that the parent still
  // uses, nor go on with the tests.
  if (child == 0) _exit(count() ? 0 : 1);
  EXPECT_TRUE(count());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Zero means that the child ended normally and each of its 200 changes went through.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(MUST(ReadFile(folder_.Path("count"))), "400");
}

TEST_F(FileChangeTest, ALockIsHeldAgainstEverySpellingOfThePath) {
  std::optional<KeyedLocks::Held> held(MUST(HoldFile({}, folder_.Path("a"))));
  const Context brief = Context().WithTimeout(20ms);
  EXPECT_TRUE(HoldFile(brief, folder_.Path("b/../a")).Is(kErrDeadlineExceeded));
  EXPECT_TRUE(ToOptional(HoldFile(brief, folder_.Path("b"))));
  held.reset();
  EXPECT_TRUE(ToOptional(HoldFile(brief, folder_.Path("a"))));
}

TEST_F(FileChangeTest, OfCreationsAtOnceOneWinsAndNoneReplaces) {
  const std::string link = folder_.Path("link");
  // The link leads nowhere, yet its name is taken, so creating a file there is refused.
  ASSERT_EQ(::symlink("nowhere", link.c_str()), 0);
  EXPECT_TRUE(CreateFile(link, "x").Is(kErrExists));

  for (int round = 0; round < 20; ++round) {
    const std::string path = folder_.Path(fmt::format("new{}", round));
    std::atomic<int> made = 0;
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer) {
      writers.emplace_back([&, writer] {
        const Status created = CreateFile(path, std::to_string(writer));
        if (created) ++made;
        EXPECT_TRUE(created || created.Is(kErrExists)) << ErrorText(created);
      });
    }
    writers.clear();
    EXPECT_EQ(made, 1);
  }
  // The 20 files and the link: the losers left no scratch file behind.
  EXPECT_EQ(MUST(ListFolder(folder_.Path())).size(), 21);
}

}  // namespace
}  // namespace velmor

/*
 * Lets many threads write through one group to a database on disk, then compares what each was
 * told with what is stored. How the pieces fall into shared commits varies from run to run, so the
 * checks hold for any grouping.
 */
#include "base/sqlite/commit_group.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::sqlite {
namespace {

TEST(CommitGroupTest, WritersAtOnceAreAllCommittedAndAFailureCostsOnlyItsOwnPart) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const Database database =
      MUST(Database::Open(folder.Path("test.db"), {.setup = std::string(kDurableWriteAheadLog)}));
  MUST(database.Execute("CREATE TABLE Items(Name text UNIQUE, Writer integer)"));
  CommitGroup group;

  constexpr int kWriters = 48;
  // Sized beforehand, so each thread sets its own element without a lock, and join() comes before
  // the reads.
  std::vector<Status> outcomes(kWriters);
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      // Two writers claim one name: one of them fails, after a row of its own that goes too.
      const std::string name = writer >= kWriters - 2 ? "twice" : fmt::format("item-{}", writer);
      outcomes[writer] = group.Run(database, [&](Connection& transaction) -> Status {
        // This insert succeeds for every writer; for the loser of the shared name, undoing the
        // savepoint removes it again.
        TRY(transaction.Execute("INSERT INTO Items VALUES(?, ?)", fmt::format("own-{}", writer),
                                writer));
        TRY(transaction.Execute("INSERT INTO Items VALUES(?, ?)", name, writer));
        return {};
      });
    });
  }
  for (std::thread& writer : writers) writer.join();

  int failed = 0;
  for (int writer = 0; writer < kWriters; ++writer) {
    // A piece is stored whole, as two rows, or not at all.
    const bool stored =
        MUST(database.One<int64_t>("SELECT count(*) FROM Items WHERE Writer = ?", writer)) == 2;
    EXPECT_EQ(stored, outcomes[writer].has_value()) << writer;
    if (!outcomes[writer]) {
      EXPECT_TRUE(outcomes[writer].error().Is(kErrDuplicate));
      EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM Items WHERE Writer = ?", writer)),
                0);
      ++failed;
    }
  }
  EXPECT_EQ(failed, 1);
  // 48 writers with two rows each make 96, less the loser's two: 94.
  EXPECT_EQ(MUST(database.One<int64_t>("SELECT count(*) FROM Items")), 2 * kWriters - 2);
}

}  // namespace
}  // namespace velmor::sqlite

// Writes that many threads make at the same moment, committed together. A commit that survives a
// power cut costs far more than the statements before it, so the first writer that finds no commit
// under way runs every piece that has gathered meanwhile in one transaction, each in a savepoint
// of its own, and commits once for all of them.

#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/sqlite/database.h"

namespace velmor::sqlite {

// `Database` runs a transaction with Transact(body), which gives `body` a `Connection` that runs a
// nested one, in a savepoint, the same way; both return a Status for a body that does. All methods
// may be called from any thread.
template <typename Database, typename Connection>
class BasicCommitGroup {
 public:
  using Work = std::function<Status(Connection& transaction)>;

  // Runs `work` in a transaction that it may share with other callers, and returns once that has
  // been committed. A failure of `work` undoes its own part alone; a failed commit fails every
  // piece. Every caller of one group passes the same database.
  Status Run(const Database& database, const Work& work) {
    Piece piece{.work = &work};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&piece);
    while (!piece.done) {
      if (committing_) {
        finished_.wait(lock);
        continue;
      }
      // This caller commits for everyone who is waiting, itself among them.
      committing_ = true;
      const std::vector<Piece*> pieces = std::exchange(waiting_, {});
      lock.unlock();
      try {
        Commit(database, pieces);
      } catch (const std::exception& exception) {
        // The writers must not wait for ever on a commit that will not come.
        for (Piece* each : pieces) each->outcome = Errorf("failed to commit: {}", exception.what());
      }
      // Each writer looks at its piece under the lock, and may leave as soon as it is done, so
      // the pieces are marked done there, once every outcome is in place.
      lock.lock();
      for (Piece* each : pieces) each->done = true;
      committing_ = false;
      finished_.notify_all();
    }
    return std::move(piece.outcome);
  }

 private:
  struct Piece {
    const Work* work = nullptr;
    Status outcome;
    bool done = false;  // Under `mutex_`; `outcome` is final once it is set.
  };

  static void Commit(const Database& database, const std::vector<Piece*>& pieces) {
    const Status committed = database.Transact([&](Connection& transaction) -> Status {
      for (Piece* piece : pieces) {
        piece->outcome = transaction.Transact(
            [&](Connection& savepoint) -> Status { return (*piece->work)(savepoint); });
      }
      return {};
    });
    if (committed) return;
    for (Piece* piece : pieces) {
      if (piece->outcome) piece->outcome = committed.error();
    }
  }

  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Piece*> waiting_;
  bool committing_ = false;
};

using CommitGroup = BasicCommitGroup<Database, Connection>;

}  // namespace velmor::sqlite

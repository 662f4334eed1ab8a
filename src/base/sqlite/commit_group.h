// Writes that many threads make at the same moment, committed together. A commit that survives a
// power cut costs far more than the statements before it, so the first writer that finds no commit
// under way runs every piece that has gathered meanwhile in one transaction, each in a savepoint
// of its own, and commits once for all of them.

#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/sqlite/database.h"

namespace velmor::sqlite {

// All methods may be called from any thread.
class CommitGroup {
 public:
  using Work = std::function<Status(Connection& transaction)>;

  // Runs `work` in a transaction that it may share with other callers, and returns once that has
  // been committed. A failure of `work` undoes its own part alone; a failed commit fails every
  // piece. Every caller of one group passes the same database.
  Status Run(const Database& database, const Work& work);

 private:
  struct Piece {
    const Work* work = nullptr;
    Status outcome;
    bool done = false;  // Under `mutex_`; `outcome` is final once it is set.
  };

  static void Commit(const Database& database, const std::vector<Piece*>& pieces);

  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<Piece*> waiting_;
  bool committing_ = false;
};

}  // namespace velmor::sqlite

#include "base/sqlite/commit_group.h"

#include <exception>
#include <utility>

namespace velmor::sqlite {

Status CommitGroup::Run(const Database& database, const Work& work) {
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
    // Each writer looks at its piece under the lock, and may leave as soon as it is done, so the
    // pieces are marked done there, once every outcome is in place.
    lock.lock();
    for (Piece* each : pieces) each->done = true;
    committing_ = false;
    finished_.notify_all();
  }
  return std::move(piece.outcome);
}

void CommitGroup::Commit(const Database& database, const std::vector<Piece*>& pieces) {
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

}  // namespace velmor::sqlite

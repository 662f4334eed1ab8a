#include "base/work_queue.h"

#include <algorithm>

#include "base/handle.h"
#include "base/memory_account.h"

namespace velmor {
namespace {

constexpr Duration kGrace = 1s;

}  // namespace

WorkQueue::WorkQueue(size_t workers, size_t capacity)
    : most_workers_(std::max<size_t>(workers, 1)), capacity_(capacity) {}

WorkQueue::~WorkQueue() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  tasks_.Wait(Context().WithTimeout(kGrace)).Ignore();  // The group stops what is left.
}

bool WorkQueue::Add(Job job) {
  // A job is work of the request that adds it, and its memory is charged to that request.
  if (std::shared_ptr<MemoryAccount> account = MemoryAccount::CurrentShared()) {
    job = [account = std::move(account), charged = std::move(job)](const Context& context) {
      const MemoryAccount::Scope scope(account);
      charged(context);
    };
  }
  std::unique_lock lock(mutex_);
  // A job that a free worker takes at once does not wait.
  const size_t free_workers = most_workers_ - busy_workers_;
  if (closed_ || waiting_.size() >= capacity_ + free_workers) return false;
  waiting_.push_back(std::move(job));

  const size_t idle_workers = workers_ - busy_workers_;
  if (workers_ == most_workers_ || idle_workers >= waiting_.size()) return true;
  ++workers_;
  if (tasks_.Spawn([this](const Context& context) { Work(context); })) return true;

  --workers_;
  if (workers_ > 0) return true;  // One of them takes it in its turn.
  Job refused = std::move(waiting_.back());
  waiting_.pop_back();
  lock.unlock();  // The job is let go of outside the lock, since it may hold anything.
  return false;
}

void WorkQueue::Work(const Context& context) {
  std::unique_lock lock(mutex_);
  const ScopeExit ended([this] { --workers_; });  // While the lock is held, even after a throw.
  while (!waiting_.empty() && !context.Done()) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++busy_workers_;
    lock.unlock();
    {
      const ScopeExit done([&] {
        job = nullptr;  // Let go of outside the lock.
        lock.lock();
        --busy_workers_;
      });
      job(context);
    }
  }
}

}  // namespace velmor

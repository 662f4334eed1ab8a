#include "base/work_queue.h"

namespace velmor {
namespace {

constexpr Duration kGrace = 1s;

}  // namespace

WorkQueue::WorkQueue(size_t workers, size_t capacity) : jobs_(capacity) {
  for (size_t i = 0; i < workers; ++i) {
    // With too few workers the queue fills, which Add() reports.
    workers_.Spawn([this](const Context& context) { Work(context); }).Ignore();
  }
}

WorkQueue::~WorkQueue() {
  jobs_.Close();
  workers_.Wait(Context().WithTimeout(kGrace)).Ignore();  // The group stops what is left.
}

void WorkQueue::Work(const Context& context) {
  while (!context.Done()) {
    const Result<Job> job = jobs_.Receive(context);
    if (!job) return;
    (*job)(context);
  }
}

}  // namespace velmor

#include "platform/log/gatherer.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velmor::log {
namespace {

// A forked child has no writer thread, and must not write out what its parent will write.
std::atomic<bool> in_forked_child = false;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A thread that finds this many texts waiting writes them out itself, as the writer thread cannot
// keep up: the queue must not grow while the kernel is slower than the threads that log.
constexpr size_t kMostWaiting = 4096;

// Long enough for the writer thread to finish a batch that it is writing when another thread
// crashes; it bounds the wait when the writer thread is the one that crashed.
constexpr int kCrashWaitSteps = 100;
constexpr timespec kCrashWaitStep = {.tv_sec = 0, .tv_nsec = 1'000'000};

class Gatherer {
 public:
  // Made at the first gathered line, and never destroyed: appenders may write while the process's
  // static objects are being torn down.
  static Gatherer& Get() {
    static Gatherer& gatherer = *new Gatherer();
    return gatherer;
  }

  // The gatherer once it has been made, for a signal handler, which must not make it.
  static Gatherer* Made() { return made_.load(); }

  void Add(const std::shared_ptr<Sink>& sink, std::string text) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      const std::lock_guard writing(writing_);
      return WriteAtOnce(*sink, text);
    }
    const bool was_empty = queue_.empty();
    queue_.push_back({sink, std::move(text)});
    const bool is_full = queue_.size() >= kMostWaiting;
    lock.unlock();
    if (is_full) return Flush();
    if (was_empty) woken_.notify_one();
  }

  // The batches that the writer thread and callers take go out in the order they were taken.
  void Flush() {
    const std::lock_guard writing(writing_);
    std::vector<Item> batch;
    {
      const std::lock_guard lock(mutex_);
      batch.swap(queue_);
    }
    WriteOut(batch);
  }

  // Best effort from a signal handler: the locks are only tried.
  void WriteOutInSignal() {
    bool writer_done = false;
    for (int step = 0; step < kCrashWaitSteps && !writer_done; ++step) {
      writer_done = writing_.try_lock();
      if (!writer_done) nanosleep(&kCrashWaitStep, nullptr);
    }
    if (!mutex_.try_lock()) return;
    // Nothing is freed, and the locks stay taken: the process is about to end, and no other thread
    // is to write more.
    for (const Item& item : queue_) item.sink->WriteInSignal(item.text);
  }

 private:
  struct Item {
    std::shared_ptr<Sink> sink;
    std::string text;
  };

  Gatherer() {
    pthread_atfork(nullptr, nullptr, [] { in_forked_child = true; });
    CatchCrashes();
    std::atexit([] { Get().Stop(); });
    writer_ = std::thread([this] { Run(); });
    made_ = this;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      woken_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Lines that come meanwhile do not wake this thread again: the queue is not empty.
      woken_.wait_for(lock, kGatherTime, [this] { return stopping_; });
      lock.unlock();
      Flush();
      lock.lock();
    }
  }

  // From here on each line is written at once.
  void Stop() {
    if (in_forked_child) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    woken_.notify_one();
    writer_.join();
    const std::lock_guard writing(writing_);
    std::vector<Item> batch;
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
      batch.swap(queue_);
    }
    WriteOut(batch);
  }

  // Each sink takes its texts in one call, in the order of the queue.
  static void WriteOut(const std::vector<Item>& batch) {
    std::vector<std::pair<Sink*, std::vector<std::string_view>>> by_sink;
    for (const Item& item : batch) {
      auto found =
          std::ranges::find(by_sink, item.sink.get(), [](const auto& run) { return run.first; });
      if (found == by_sink.end()) found = by_sink.insert(found, {item.sink.get(), {}});
      found->second.push_back(item.text);
    }
    for (auto& [sink, texts] : by_sink) sink->WriteAll(texts);
  }

  static void WriteAtOnce(Sink& sink, std::string_view text) {
    const std::string_view texts[] = {text};
    sink.WriteAll(texts);
  }

  static void CatchCrashes();

  std::mutex writing_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::vector<Item> queue_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread writer_;

  static inline std::atomic<Gatherer*> made_ = nullptr;
};

struct sigaction previous_actions[std::size(kCrashSignals)];

void WriteOutOnCrash(int signal) {
  // A child holds what its parent will write, and a crash while the gatherer is being made finds
  // nothing to write yet.
  if (Gatherer* gatherer = Gatherer::Made(); gatherer != nullptr && !in_forked_child) {
    gatherer->WriteOutInSignal();
  }
  for (size_t index = 0; index < std::size(kCrashSignals); ++index) {
    if (kCrashSignals[index] == signal) sigaction(signal, &previous_actions[index], nullptr);
  }
  // Delivered once this handler returns, to whoever handled the signal before; a fault that the
  // program made itself happens again, which has the same effect.
  raise(signal);
}

void Gatherer::CatchCrashes() {
  struct sigaction action = {};
  action.sa_handler = WriteOutOnCrash;
  sigemptyset(&action.sa_mask);
  for (size_t index = 0; index < std::size(kCrashSignals); ++index) {
    sigaction(kCrashSignals[index], &action, &previous_actions[index]);
  }
}

}  // namespace

void Gather(const std::shared_ptr<Sink>& sink, std::string text) {
  if (in_forked_child) {
    const std::string_view texts[] = {text};
    return sink->WriteAll(texts);
  }
  Gatherer::Get().Add(sink, std::move(text));
}

void Flush() {
  if (!in_forked_child) Gatherer::Get().Flush();
}

}  // namespace velmor::log

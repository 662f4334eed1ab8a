/*
 * Holds a sink shut while another thread queues texts, which shows that the gatherer makes that
 * thread wait, then opens it and checks that each text arrived in order.
 */
#include "platform/log/gatherer.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::log {
namespace {

// Takes texts only once it is opened, as a socket that the kernel empties slowly.
class HeldSink : public Sink {
 public:
  void WriteAll(std::span<const std::string_view> texts) override {
    std::unique_lock lock(mutex_);
    // The wait gives up mutex_, so Open() can take it, but the thread stays inside the gatherer's
    // write and keeps others from writing.
    opened_.wait(lock, [this] { return open_; });
    texts_.insert(texts_.end(), texts.begin(), texts.end());
  }

  void WriteInSignal(std::string_view /*text*/) const override {}

  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  std::vector<std::string> Texts() {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  std::vector<std::string> texts_;
};

TEST(GathererTest, AThreadThatLogsFasterThanTheTextsGoWaitsForThemAndKeepsTheirOrder) {
  const auto sink = std::make_shared<HeldSink>();
  constexpr int kTexts = 100'000;
  std::atomic<int> gathered = 0;
  std::thread logging([&] {
    for (int text = 0; text < kTexts; ++text) {
      Gather(sink, std::to_string(text));
      ++gathered;
    }
  });
  std::this_thread::sleep_for(1s);
  // At 4096 waiting texts the logging thread calls Flush itself and is held, so the count stays
  // below 8192.
  EXPECT_LT(gathered, kTexts) << "the texts waiting have no bound";

  sink->Open();
  logging.join();
  // The last texts may still be queued or in the writer thread's hands.
  Flush();
  const std::vector<std::string> texts = sink->Texts();
  ASSERT_EQ(texts.size(), kTexts);
  for (int text = 0; text < kTexts; ++text) ASSERT_EQ(texts[text], std::to_string(text));
}

}  // namespace
}  // namespace velmor::log

/*
 * Sends the operations of an LED matrix one after another, each on the thread that called the
 * action. Set() and SetBitmap() take a ticket, sleep until its turn, send with the mutex released
 * and then pass the turn on. A bitmap's records are kept in a shared slot until the turn comes, so
 * newer ones can replace them.
 */
#include "devices/serial/zigbee/extensions/matrix.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/serial/zigbee/extensions/matrix_record.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

// Does not count the operation being sent, which has already left the queue.
constexpr int kMaxWaiting = 5;

using Records = std::vector<std::string>;

// Each caller sends its own operation when its turn comes. It does so even if its request is
// cancelled, since half a picture is of no use; a dongle that stops ends all waiting.
class MatrixExtension final : public Extension {
 public:
  MatrixExtension(const ExtensionHost& host, DeviceId id)
      : module_(host.module), lifetime_(host.lifetime), id_(id) {}

  serial::Actions GetActions() override {
    using serial::Args;
    return {
        {"TurnOn", WithoutOutput([this](auto&&...) { return Set(MatrixOnOffRecord(true)); })},
        {"TurnOff", WithoutOutput([this](auto&&...) { return Set(MatrixOnOffRecord(false)); })},
        {"SetBrightness",
         WithoutOutput([this](const Context&, const Args& args) { return SetBrightness(args); })},
        {"SetBitmap",
         WithoutOutput([this](const Context&, const Args& args) { return SetBitmap(args); })},
    };
  }

 private:
  Status SetBrightness(const serial::Args& args) {
    const Result<std::string> record =
        MatrixBrightnessRecord(args.GetInt("Brightness").value_or(0));
    if (!record) return serial::kErrInvalidActionParams;
    return Set(*record);
  }

  Status Set(const std::string& record) {
    std::unique_lock lock(mutex_);
    // A full queue is not a failure to the caller, who gets success and only a warning in the log.
    if (waiting_ == kMaxWaiting) {
      log::Warn("Velmor Matrix {} - Operation skipped because queue is full ", id_.String());
      return {};
    }

    AwaitTurn(lock);
    return SendAndPassTurn(lock, {record});
  }

  Status SetBitmap(const serial::Args& args) {
    const auto bitmaps = args.GetByteArrays("Bitmaps");
    if (!bitmaps || bitmaps->empty()) return serial::kErrInvalidActionParams;
    // Encoded before the slot is touched, so a picture of the wrong size cannot displace a good
    // one.
    Records records = TRY(MatrixBitmapRecords(bitmaps->front()));

    std::unique_lock lock(mutex_);
    // Stored before the check, so that a bitmap already waiting sends this one instead. If the
    // queue is full of other operations, it stays unsent until a later call overwrites it.
    newest_bitmap_ = std::move(records);
    if (bitmap_waits_ || waiting_ == kMaxWaiting) return {};

    bitmap_waits_ = true;
    AwaitTurn(lock);
    // Cleared under the same hold of the mutex that empties the slot: a bitmap arriving during the
    // sending then queues for a turn of its own.
    bitmap_waits_ = false;
    return SendAndPassTurn(lock, std::exchange(newest_bitmap_, {}));
  }

  void AwaitTurn(std::unique_lock<std::mutex>& lock) {
    const uint64_t ticket = next_ticket_++;
    ++waiting_;
    // Waiting releases the mutex, so others can queue. The first ticket, 0, equals the initial
    // `turn_` and goes straight on.
    turn_passed_.wait(lock, [this, ticket] { return turn_ == ticket; });
    --waiting_;
  }

  Status SendAndPassTurn(std::unique_lock<std::mutex>& lock, const Records& records) {
    lock.unlock();
    Status sent = Send(records);
    lock.lock();

    // Advanced even after a failed send, or all later tickets would wait for ever.
    ++turn_;
    // Wakes all, since only one of them holds the next ticket and notify_one() might pick another.
    turn_passed_.notify_all();
    return sent;
  }

  Status Send(const Records& records) {
    // The first failure drops the remaining records of the operation.
    for (const std::string& record : records) TRY(module_->SendUserData(lifetime_, id_, record));
    return {};
  }

  const std::shared_ptr<Module> module_;
  const Context lifetime_;
  const DeviceId id_;

  std::mutex mutex_;
  std::condition_variable turn_passed_;
  uint64_t next_ticket_ = 0;
  uint64_t turn_ = 0;
  int waiting_ = 0;
  bool bitmap_waits_ = false;
  Records newest_bitmap_;
};

}  // namespace

std::unique_ptr<Extension> NewMatrixExtension(const ExtensionHost& host, DeviceId id) {
  return std::make_unique<MatrixExtension>(host, id);
}

}  // namespace velmor::zigbee

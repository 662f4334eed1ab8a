#include "services/admin/store/gate.h"

#include <chrono>

namespace velmor::admin {

StoreGate::Lease::~Lease() {
  if (gate_ == nullptr) return;
  const std::lock_guard lock(gate_->mutex_);
  if (--gate_->leases_ == 0) gate_->changed_.notify_all();
}

bool StoreGate::Ready(bool wait) {
  std::unique_lock lock(mutex_);
  if (wait) changed_.wait(lock, [&] { return !closed_ && !closing_; });
  return !closed_;
}

Result<StoreGate::Lease> StoreGate::Enter(const Context& context) {
  std::unique_lock lock(mutex_);
  while (closed_ || closing_) {
    TRY(context.Check());
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  ++leases_;
  return Lease(this);
}

void StoreGate::Close() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !closed_ && !closing_; });
  closing_ = true;
  changed_.wait(lock, [&] { return leases_ == 0; });
  closing_ = false;
  closed_ = true;
  changed_.notify_all();
}

void StoreGate::Open() {
  const std::lock_guard lock(mutex_);
  closed_ = false;
  changed_.notify_all();
}

}  // namespace velmor::admin

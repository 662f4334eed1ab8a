#include "services/admin/store/gate.h"

#include <vector>

namespace velmor::admin {
namespace {

// The scopes of this thread, innermost first, of every gate.
thread_local StoreGate::Scope* innermost_scope = nullptr;

}  // namespace

StoreGate::Lease::~Lease() {
  if (gate_ == nullptr) return;
  const std::lock_guard lock(gate_->mutex_);
  if (stop_ != 0) gate_->stops_.erase(stop_);
  --gate_->leases_;
  gate_->changed_.notify_all();
}

StoreGate::Scope::Scope(StoreGate& gate, const Context& context, std::function<void()> stop)
    : gate_(gate), context_(context), stop_(std::move(stop)), outer_(innermost_scope) {
  innermost_scope = this;
}

StoreGate::Scope::Scope(StoreGate& gate, Opening /*opening*/) : Scope(gate, Context()) {
  lease_.emplace(nullptr);  // Counts as held, and keeps nothing.
}

StoreGate::Scope::~Scope() {
  innermost_scope = outer_;
  lease_.reset();
}

std::optional<StoreGate::Lease> StoreGate::Scope::TakeLease() {
  std::optional<Lease> taken = std::move(lease_);
  lease_.reset();
  return taken;
}

StoreGate::Scope* StoreGate::CurrentScope() const {
  for (Scope* scope = innermost_scope; scope != nullptr; scope = scope->outer_) {
    if (&scope->gate_ == this) return scope;
  }
  return nullptr;
}

int StoreGate::LeasesOfThisThread() const {
  int held = 0;
  for (const Scope* scope = innermost_scope; scope != nullptr; scope = scope->outer_) {
    if (&scope->gate_ == this && scope->lease_) ++held;
  }
  return held;
}

Status StoreGate::WaitOpen(std::unique_lock<std::mutex>& lock, const Context& context) {
  return context.Wait(lock, changed_, [this] { return !closed_ && !closing_; });
}

bool StoreGate::Ready(bool wait) {
  if (wait && CurrentScope() != nullptr) {
    HoldForScope();
  } else if (wait) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !closed_ && !closing_; });
  }
  const std::lock_guard lock(mutex_);
  return !closed_;
}

Result<StoreGate::Lease> StoreGate::Enter(const Context& context) {
  return EnterStoppable(context, nullptr);
}

Result<StoreGate::Lease> StoreGate::EnterStoppable(const Context& context,
                                                   const std::function<void()>& stop) {
  // A closing may be waiting for this thread's lease: waiting for it in turn would never end.
  if (LeasesOfThisThread() > 0) return Lease(nullptr);
  std::unique_lock lock(mutex_);
  TRY(WaitOpen(lock, context));
  ++leases_;
  if (!stop) return Lease(this);
  stops_.emplace(++last_stop_, stop);
  return Lease(this, last_stop_);
}

void StoreGate::HoldForScope() {
  Scope* scope = CurrentScope();
  if (scope == nullptr || LeasesOfThisThread() > 0) return;
  Result<Lease> lease = EnterStoppable(scope->context_, scope->stop_);
  if (lease) scope->lease_.emplace(std::move(*lease));
}

void StoreGate::LeaveScope() {
  if (Scope* scope = CurrentScope(); scope != nullptr && scope->lease_) scope->lease_.reset();
}

Status StoreGate::Close(const Context& context, Duration grace) {
  // A backup's own request has used the store, and stops using it now.
  const int own = LeasesOfThisThread();
  std::unique_lock lock(mutex_);
  TRY(WaitOpen(lock, context));
  closing_ = true;
  const auto drained_now = [&] { return leases_ <= own; };
  if (grace != Duration::max() && !drained_now()) {
    const CancelableContext graced = context.WithTimeout(grace);
    if (!graced.Wait(lock, changed_, drained_now) && !context.Done()) {
      // The work that still holds the store is stopped, outside the lock, as its scopes say.
      std::vector<std::function<void()>> stops;
      for (const auto& [key, stop] : stops_) stops.push_back(stop);
      lock.unlock();
      for (const std::function<void()>& stop : stops) stop();
      lock.lock();
    }
  }
  if (const Status drained = context.Wait(lock, changed_, drained_now); !drained) {
    closing_ = false;
    changed_.notify_all();
    return Error(kErrStoreInUse).Wrap("{} leases held, {}", leases_ - own, drained.error());
  }
  closing_ = false;
  closed_ = true;
  changed_.notify_all();
  return {};
}

void StoreGate::Open() {
  const std::lock_guard lock(mutex_);
  closed_ = false;
  changed_.notify_all();
}

}  // namespace velmor::admin

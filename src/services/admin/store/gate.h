// Keeps the store's databases open, or closed while a hub backup or restore has their files.
// One task closes it and another reopens it, so it is a gate rather than a lock: requests hold
// leases, and closing waits until the last lease has ended.

#pragma once

#include <condition_variable>
#include <mutex>

#include "base/context.h"
#include "base/result.h"

namespace velmor::admin {

// All methods may be called from any thread.
class StoreGate {
 public:
  // Keeps the gate from closing while it lives.
  class Lease {
   public:
    explicit Lease(StoreGate* gate) : gate_(gate) {}
    Lease(Lease&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    StoreGate* gate_;
  };

  // Whether the store is open. With `wait`, waits first while it is closed or closing. Never call
  // it holding a lease: a backup that is closing would wait for that lease, and it for the backup.
  bool Ready(bool wait);

  // A lease, once the store is open; fails with the context's error.
  Result<Lease> Enter(const Context& context);

  // Stops new leases, waits for those that are held, and leaves the gate closed.
  void Close();
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool closing_ = false;
  int leases_ = 0;
};

}  // namespace velmor::admin

// Keeps the store's databases open, or closed while a hub backup or restore has their files.
// One task closes it and another reopens it, so it is a gate rather than a lock: requests hold
// leases, and closing waits until the last lease has ended.
//
// A request or a job holds its lease through a scope: its first use of the store, on the scope's
// thread, takes the lease, which then lasts until the scope ends. So the store is never closed
// under a running ingest or status report, and a request that touches no store (a progress query)
// never waits for it. The lease is taken at the first use rather than at the outset, and so after
// whatever locks the work has taken by then; a closing that would wait for ever on a lease held
// across such a lock gives up after its deadline instead.
//
// No request, however long it lasts, holds back the maintenance that closes the gate: a scope may
// say how its work is stopped (a request's body abandoned, say), and a closing that still waits
// after a grace stops the work of every lease that says so.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace velmor::admin {

inline constexpr ErrorKind kErrStoreInUse{"the store is in use"};

// All methods may be called from any thread.
class StoreGate {
 public:
  // Keeps the gate from closing while it lives.
  class Lease {
   public:
    explicit Lease(StoreGate* gate, uint64_t stop = 0) : gate_(gate), stop_(stop) {}
    Lease(Lease&& other) noexcept
        : gate_(std::exchange(other.gate_, nullptr)), stop_(std::exchange(other.stop_, 0)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    StoreGate* gate_;
    uint64_t stop_;  // The key of the work's stop in the gate's stops; 0 for none.
  };

  // For the length of a request or a job on the thread that makes it: the store's first use on
  // that thread takes a lease, which lasts until the scope ends. Scopes nest; the innermost of a
  // gate counts. The scope must end on the thread that made it.
  class Scope {
   public:
    // `stop`, when given, ends the scope's work early: a closing calls it, from another thread,
    // when the scope's lease has kept it waiting past its grace. It must return at once.
    Scope(StoreGate& gate, const Context& context, std::function<void()> stop = nullptr);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

    // The lease that the scope took, if any, for what outlives the scope and goes on with the work:
    // a reply's body that is written after its handler has returned. The scope holds none after.
    std::optional<Lease> TakeLease();

   private:
    friend class StoreGate;
    struct Opening {};
    Scope(StoreGate& gate, Opening opening);

    StoreGate& gate_;
    const Context context_;  // A handle of its own: the caller's may be a temporary.
    std::function<void()> stop_;
    std::optional<Lease> lease_;
    Scope* outer_;
  };

  // Whether the store is open. With `wait`, waits first while it is closed or closing; within a
  // scope it takes the scope's lease, and so never waits for a closing that waits for that lease.
  bool Ready(bool wait);

  // A lease, once the store is open; fails with the context's error. Within a scope that holds its
  // lease it waits for nothing, and gives an empty lease: the scope's keeps the store open.
  Result<Lease> Enter(const Context& context);

  // Within a scope of this gate, takes the scope's lease unless it holds it: waits while the store
  // is closed or closing. Elsewhere, or when the scope's context ends first, it does nothing.
  void HoldForScope();

  // Within a scope of this gate, drops the scope's lease if it holds one, so that the rest of its
  // work holds no closing back: for a request that goes on without the store, such as a relay
  // once its caller is known. A later use in the scope takes a lease again.
  void LeaveScope();

  // A scope for the work that opens the store again, whose uses of it wait for nothing: the gate
  // opens only after that work.
  Scope Reopening() { return Scope(*this, Scope::Opening{}); }

  // Stops new leases, waits for those that are held but the closing scope's own, and leaves the
  // gate closed. After `grace` it stops the work of the leases whose scopes say how. When `context`
  // ends first, the gate stays open and the closing fails with kErrStoreInUse.
  Status Close(const Context& context, Duration grace = Duration::max());
  void Open();

 private:
  // The innermost scope of this gate on this thread, or none.
  Scope* CurrentScope() const;
  // How many scopes of this gate on this thread hold their lease.
  int LeasesOfThisThread() const;
  // Waits while closed or closing, with the lock held; fails with the context's error.
  Status WaitOpen(std::unique_lock<std::mutex>& lock, const Context& context);
  // Enter() for a scope whose work `stop` ends.
  Result<Lease> EnterStoppable(const Context& context, const std::function<void()>& stop);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool closing_ = false;
  int leases_ = 0;
  std::map<uint64_t, std::function<void()>> stops_;  // Of the leases whose work can be stopped.
  uint64_t last_stop_ = 0;
};

}  // namespace velmor::admin

// What a request's memory costs, counted where every allocation passes, so that no route can leave
// a bound out: a request that needs more than its share fails as "too large", and the requests of a
// process together stay within one room.
//
//   const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(MemoryRoom::Process());
//   if (!account) return Busy();                  // The room is nearly full: new work waits.
//   const MemoryAccount::Scope charged(account);  // This thread's allocations are charged to it.
//   Serve(request);                               // Its next context check fails once it is over.
//
// How it counts. The program's operator new and delete (base/allocation, which every program
// links) and the allocation hooks that the C libraries take (ChargedMalloc() and its kin below)
// charge each block, by what the allocator really gives for it (malloc_usable_size), to the account
// of the thread that allocates, and credit it to the account of the thread that frees. A thread has
// an account only within a Scope. The tasks that a request starts in a group made under its account
// (a group of its own, ForEachAtOnce's), and the jobs that it adds to a WorkQueue, carry it; a task
// that it hands to a group made before it, such as a service's, is the service's and charged to
// none, so that lasting work never runs on a request's account.
//
// The rule for blocks that change hands. A free is credited only to the freeing thread's own
// account, and never takes it below zero; nothing is ever credited to an account that the thread
// does not hold. So a block that a request allocates and a cache or another thread frees later
// stays charged to the request until the request's account is gone: the count errs toward the
// request holding more, never less than what it made and still holds on its own threads. A block
// made before the request and freed within it lowers the request's count at most to zero. No count
// can dangle: the thread-local account is only set by a Scope, which holds a reference to it, and
// an account is reference-counted, living as long as its request's frame and the tasks that carry
// it.
//
// What happens past a bound never touches the allocation: it always succeeds, so that no library is
// left in a broken state and nothing throws where code cannot take it. Instead the account is ended
// with a cause, and every check of a Context on a thread that holds the account (and the decoders'
// loops, through CheckCurrent()) gives that cause from then on: kErrTooLarge when the request
// passes its share, kErrMemoryRoomFull when the room of all requests is full and this request holds
// the most of it. The request's outermost frame answers them 413 and 503.
//
// The room. Each account reserves from its room, in steps of kGrain, what it holds, giving grains
// back as it frees (once two are spare, so that a block made and freed at a grain's edge costs no
// reservation each time), and all of it when it ends. When the reservations pass the room's
// capacity, the live account that holds most is ended; when they pass seven eighths of it, Open()
// admits no new account.
//
// Each thread takes from its account's count in steps (kStep) and spends what it took on its
// blocks, crediting what it frees to the same spare, and gives back all but a step once it holds
// two spare, and all of it when its Scope ends: so threads that charge one account at once seldom
// touch its counter, and the count is above what they hold by at most two steps a thread.
//
// Cost: an allocation on a thread without an account pays one thread-local read; with one, a
// thread-local subtraction, an atomic addition on the account's counter once a step, and a
// reservation from the room once a grain.

#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/io.h"
#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrMemoryRoomFull{"short of memory for requests"};

class MemoryAccount;

// The memory that the requests of a process may hold together. Thread-safe.
class MemoryRoom {
 public:
  // The reservations of accounts, in whole grains.
  static constexpr size_t kGrain = size_t{256} << 10;

  // What the requests of a program hold together unless it names more, and what one request may
  // hold: more than the dearest of the bounds that come first (the JSON decoder's room for large
  // documents, 160 MiB, with a body held besides, and the largest picture that may be decoded,
  // 256 MiB), so that those still answer their own errors.
  static constexpr size_t kDefaultCapacity = size_t{448} << 20;
  static constexpr size_t kDefaultShare = size_t{288} << 20;

  explicit MemoryRoom(size_t capacity, size_t share = kDefaultShare);
  MemoryRoom(const MemoryRoom&) = delete;
  MemoryRoom& operator=(const MemoryRoom&) = delete;
  ~MemoryRoom();  // Every account of the room must have ended.

  // The process's room, for its servers.
  static MemoryRoom& Process();

  // Changes the capacity and the share of accounts opened from now on.
  void Resize(size_t capacity, size_t share);

  size_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
  size_t Share() const { return share_.load(std::memory_order_relaxed); }

  // What the live accounts have reserved.
  size_t Reserved() const { return reserved_.load(std::memory_order_relaxed); }

  // Whether the room admits new accounts: its reservations are below seven eighths of it.
  bool Admits() const;

 private:
  friend class MemoryAccount;

  void Reserve(size_t bytes);
  void Release(size_t bytes);
  void Link(MemoryAccount& account);
  void Unlink(MemoryAccount& account);
  void EndLargest();

  std::atomic<size_t> capacity_;
  std::atomic<size_t> share_;
  std::atomic<size_t> reserved_ = 0;
  std::mutex mutex_;                   // Guards the list of accounts; taken with no allocation.
  MemoryAccount* accounts_ = nullptr;  // The live accounts, linked through their `next_`.
};

// The memory of one request. Thread-safe; made only by Open(), held by shared_ptr.
class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
 public:
  // A new account of `room` with the room's share as its limit, or with `limit` when it is given;
  // null when the room admits no new account.
  static std::shared_ptr<MemoryAccount> Open(MemoryRoom& room, size_t limit = 0);

  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;
  ~MemoryAccount();  // Gives back what it reserved.

  // What a thread takes from its account's count at a time.
  static constexpr size_t kStep = size_t{32} << 10;

  // Makes `account` (which may be null) the calling thread's account while it lasts.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<MemoryAccount> account);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    std::shared_ptr<MemoryAccount> account_;
    MemoryAccount* previous_;
    size_t previous_spare_;
  };

  // The calling thread's account, or null.
  static MemoryAccount* Current() { return current; }
  static std::shared_ptr<MemoryAccount> CurrentShared();

  // Success while the account lasts, then the cause that ended it (see above).
  Status Check() const;

  // Check() of the calling thread's account; success when it has none.
  static Status CheckCurrent();

  // Whether the calling thread's account can still take `bytes` more: success when it can or when
  // the thread has none; else the account ends, as an allocation past its limit would end it, and
  // its cause is given. For a caller that knows what a result will cost before making it, so that
  // a result far past the share is refused without first being made whole.
  static Status CheckCurrentFits(size_t bytes);

  // Whether the calling thread has an account that has ended. Cheap.
  static bool CurrentEnded() {
    return current != nullptr && current->ended_.load(std::memory_order_relaxed) != kLasts;
  }

  // Ends the account with kErrTooLarge, as passing its limit does.
  void EndTooLarge() { End(kPastShare); }

  size_t Limit() const { return limit_; }
  // What its threads hold, and what they took of it in advance.
  size_t Charged() const;
  // The most that was charged at once, to within a grain.
  size_t Peak() const { return peak_.load(std::memory_order_relaxed); }

  // For the allocation hooks: the block was given to, or taken back from, the calling thread.
  static void ChargeBlock(void* block) noexcept {
    if (current != nullptr && block != nullptr) ChargeCurrent(malloc_usable_size(block));
  }
  static void CreditBlock(void* block) noexcept {
    if (current != nullptr && block != nullptr) CreditCurrent(malloc_usable_size(block));
  }

 private:
  friend class MemoryRoom;
  friend void* ChargedRealloc(void* block, size_t size) noexcept;

  enum Ending : int { kLasts, kPastShare, kRoomFull };

  MemoryAccount(MemoryRoom& room, size_t limit);

  // Charge and credit the calling thread's account, which it must have, through its spare.
  static void ChargeCurrent(size_t bytes) noexcept {
    if (bytes <= spare) [[likely]] {
      spare -= bytes;
      return;
    }
    const size_t taken = (bytes - spare + kStep - 1) / kStep * kStep;
    spare += taken - bytes;
    current->Charge(taken);
  }
  static void CreditCurrent(size_t bytes) noexcept {
    spare += bytes;
    if (spare > 2 * kStep) [[unlikely]] {
      current->Credit(spare - kStep);
      spare = kStep;
    }
  }

  void Charge(size_t bytes) noexcept {
    const int64_t now = charged_.fetch_add(static_cast<int64_t>(bytes), std::memory_order_relaxed) +
                        static_cast<int64_t>(bytes);
    if (static_cast<size_t>(now) > reserved_.load(std::memory_order_relaxed)) [[unlikely]] {
      Grow(static_cast<size_t>(now));
    }
  }
  void Credit(size_t bytes) noexcept;
  void Grow(size_t charged) noexcept;
  void Shrink(size_t charged) noexcept;
  void End(Ending why) noexcept;

  static constinit thread_local MemoryAccount* current;
  // What the calling thread has taken of `current`'s count and not yet spent.
  static constinit thread_local size_t spare;

  MemoryRoom& room_;
  const size_t limit_;
  std::atomic<int64_t> charged_ = 0;
  std::atomic<size_t> reserved_ = 0;  // From the room, in grains.
  std::atomic<size_t> peak_ = 0;
  std::atomic<int> ended_ = kLasts;
  MemoryAccount* next_ = nullptr;  // In the room's list, under its mutex.
  MemoryAccount* previous_ = nullptr;
};

// Allocation functions for the C libraries' hooks (SQLite, libcurl, OpenSSL, zlib), which charge
// as operator new does. They never fail for an account's sake.
void* ChargedMalloc(size_t size) noexcept;
void* ChargedCalloc(size_t count, size_t size) noexcept;
void* ChargedRealloc(void* block, size_t size) noexcept;
void ChargedFree(void* block) noexcept;
char* ChargedStrdup(const char* text) noexcept;

}  // namespace velmor

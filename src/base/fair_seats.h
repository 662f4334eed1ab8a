// A number of seats for costly work, such as password hashing, shared fairly among those who ask:
// each asker (a client, say) has a line of its own, and a seat that comes free goes to the next
// line in turn, so that one who asks a hundred times at once waits behind himself and not in front
// of everyone else.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace velmor {

inline constexpr ErrorKind kErrLineFull{"too many requests of this client wait already"};

// Any thread may use it.
class FairSeats {
 public:
  // A seat, given to the next in turn when it is destroyed. It must not outlive the seats.
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Permit() { Release(); }

   private:
    friend class FairSeats;
    explicit Permit(FairSeats* owner) : owner_(owner) {}
    void Release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->Release();
    }

    FairSeats* owner_;
  };

  explicit FairSeats(size_t seats) : free_(seats == 0 ? 1 : seats) {}

  // Waits for a seat in the line of `key`. Fails at once with kErrLineFull when `line_limit` of
  // that key wait already, and with the context's error when it ends first.
  Result<Permit> Acquire(const Context& context, std::string_view key, size_t line_limit);

 private:
  struct Waiter {
    bool seated = false;
  };
  struct Line {
    std::string key;
    std::list<Waiter*> waiters;
  };

  void Release();
  // Gives the free seat to the first of the next line; the lock is held.
  void SeatNext();

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t free_;
  std::list<Line> lines_;  // In turn: the front line is served next.
};

}  // namespace velmor

// A number of seats for costly work, such as password hashing, shared fairly among those who ask:
// each asker (a client, say) has a line of its own and holds at most a few seats at once, and a
// seat that comes free goes to the next line in turn, so that one who asks a hundred times at once
// waits behind himself and not in front of everyone else.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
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
    Permit(Permit&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(std::move(other.key_)) {}
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
        key_ = std::move(other.key_);
      }
      return *this;
    }
    ~Permit() { Release(); }

   private:
    friend class FairSeats;
    Permit(FairSeats* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    void Release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->Release(key_);
    }

    FairSeats* owner_;
    std::string key_;
  };

  // `seats` in all, of which one key holds at most `seats_of_one_key` at once.
  explicit FairSeats(size_t seats, size_t seats_of_one_key = 1)
      : free_(std::max<size_t>(seats, 1)),
        seats_of_one_key_(std::max<size_t>(seats_of_one_key, 1)) {}

  // Whether `key` would have a seat at once, as far as this moment goes, or else why not.
  enum class Room { kFree, kAllTaken, kKeyFull };
  Room RoomFor(std::string_view key);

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

  void Release(const std::string& key);
  // Gives the free seats to the first of the next lines in turn whose keys may hold another; the
  // lock is held.
  void SeatNext();
  bool MayHoldAnother(const std::string& key) const;
  void Held(const std::string& key, int change);

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t free_;
  const size_t seats_of_one_key_;
  std::list<Line> lines_;                            // In turn: the front line is served next.
  std::map<std::string, size_t, std::less<>> held_;  // The seats that each key holds.
};

}  // namespace velmor

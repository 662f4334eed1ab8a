#include "base/fair_seats.h"

#include <algorithm>

namespace velmor {

bool FairSeats::MayHoldAnother(const std::string& key) const {
  const auto found = held_.find(key);
  return found == held_.end() || found->second < seats_of_one_key_;
}

void FairSeats::Held(const std::string& key, int change) {
  auto found = held_.find(key);
  if (found == held_.end()) found = held_.emplace(key, 0).first;
  found->second += change;
  if (found->second == 0) held_.erase(found);
}

FairSeats::Room FairSeats::RoomFor(std::string_view key) {
  const std::lock_guard lock(mutex_);
  if (!MayHoldAnother(std::string(key))) return Room::kKeyFull;
  return free_ > 0 ? Room::kFree : Room::kAllTaken;
}

Result<FairSeats::Permit> FairSeats::Acquire(const Context& context, std::string_view key,
                                             size_t line_limit) {
  std::unique_lock lock(mutex_);
  auto line =
      std::find_if(lines_.begin(), lines_.end(), [&](const Line& each) { return each.key == key; });
  // A free seat with nobody of this key waiting is taken at once: whoever else waits, waits for
  // what its own key holds.
  if (line == lines_.end() && free_ > 0 && MayHoldAnother(std::string(key))) {
    --free_;
    Held(std::string(key), 1);
    return Permit(this, std::string(key));
  }
  if (line != lines_.end() && line->waiters.size() >= line_limit) return Error(kErrLineFull);
  if (line == lines_.end()) line = lines_.insert(lines_.end(), Line{.key = std::string(key)});
  Waiter waiter;
  line->waiters.push_back(&waiter);
  const Status waited = context.Wait(lock, changed_, [&] { return waiter.seated; });
  if (waiter.seated) {
    if (waited) return Permit(this, std::string(key));
    // A seat came with the end of the context: it goes on to the next in turn.
    Held(std::string(key), -1);
    ++free_;
    SeatNext();
    return waited.error();
  }
  line =
      std::find_if(lines_.begin(), lines_.end(), [&](const Line& each) { return each.key == key; });
  if (line != lines_.end()) {
    line->waiters.remove(&waiter);
    if (line->waiters.empty()) lines_.erase(line);
  }
  return waited.error();
}

void FairSeats::Release(const std::string& key) {
  const std::lock_guard lock(mutex_);
  Held(key, -1);
  ++free_;
  SeatNext();
}

void FairSeats::SeatNext() {
  bool seated = false;
  while (free_ > 0) {
    const auto line = std::find_if(lines_.begin(), lines_.end(),
                                   [&](const Line& each) { return MayHoldAnother(each.key); });
    if (line == lines_.end()) break;
    line->waiters.front()->seated = true;
    line->waiters.pop_front();
    --free_;
    Held(line->key, 1);
    seated = true;
    // The line goes to the back, behind every other, or away when nobody is left in it.
    if (line->waiters.empty()) {
      lines_.erase(line);
    } else {
      lines_.splice(lines_.end(), lines_, line);
    }
  }
  if (seated) changed_.notify_all();
}

}  // namespace velmor

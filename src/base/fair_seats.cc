#include "base/fair_seats.h"

#include <algorithm>

namespace velmor {

Result<FairSeats::Permit> FairSeats::Acquire(const Context& context, std::string_view key,
                                             size_t line_limit) {
  std::unique_lock lock(mutex_);
  if (free_ > 0 && lines_.empty()) {
    --free_;
    return Permit(this);
  }
  auto line =
      std::find_if(lines_.begin(), lines_.end(), [&](const Line& each) { return each.key == key; });
  if (line != lines_.end() && line->waiters.size() >= line_limit) return Error(kErrLineFull);
  if (line == lines_.end()) line = lines_.insert(lines_.end(), Line{.key = std::string(key)});
  Waiter waiter;
  line->waiters.push_back(&waiter);
  const Status waited = context.Wait(lock, changed_, [&] { return waiter.seated; });
  if (waiter.seated) {
    // A seat came with the end of the context: it goes on to the next in turn.
    if (!waited) {
      ++free_;
      SeatNext();
      return waited.error();
    }
    return Permit(this);
  }
  line =
      std::find_if(lines_.begin(), lines_.end(), [&](const Line& each) { return each.key == key; });
  if (line != lines_.end()) {
    line->waiters.remove(&waiter);
    if (line->waiters.empty()) lines_.erase(line);
  }
  return waited.error();
}

void FairSeats::Release() {
  const std::lock_guard lock(mutex_);
  ++free_;
  SeatNext();
}

void FairSeats::SeatNext() {
  if (free_ == 0 || lines_.empty()) return;
  Line& line = lines_.front();
  line.waiters.front()->seated = true;
  line.waiters.pop_front();
  --free_;
  // The line goes to the back, behind every other, or away when nobody is left in it.
  if (line.waiters.empty()) {
    lines_.pop_front();
  } else {
    lines_.splice(lines_.end(), lines_, lines_.begin());
  }
  changed_.notify_all();
}

}  // namespace velmor

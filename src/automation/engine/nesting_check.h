// Keeps variables from nesting without end. A mapping such as `av.x = [av.x]` adds a level with
// every payload, and whatever walks or frees the value at last would overflow the stack.

#pragma once

#include <cstddef>
#include <unordered_map>

#include "base/result.h"
#include "value/value.h"

namespace velmor::action {

// For the successive values of one mapping. A large part that a value shares with the one before,
// or holds many times over, is measured only once.
class NestingCheck {
 public:
  // Fails when lists and objects nest deeper than kMaxNesting in `value`.
  Status Check(const Value& value);

 private:
  // By the address of a list's or an object's content.
  using Heights = std::unordered_map<const void*, int>;

  // The levels in `value`, or any number above `room` when there are more.
  int Measure(const Value& value, int room, Heights& heights);

  Value last_;  // Keeps what `last_heights_` refers to alive and unchanged.
  Heights last_heights_;
  size_t visits_ = 0;
};

}  // namespace velmor::action

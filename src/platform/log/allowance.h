// Bounds the entries that one piece of work writes, such as one request of many parts: a body of a
// million refused readings writes a few lines and one that tells how many were left out, not a
// million.
//
//   log::EntryAllowance allowance;
//   for (const Part& part : parts) {
//     if (allowance.Take()) logger.Info("part {}", part.name);
//   }
//   allowance.Finish(logger, log::Level::kInfo, "parts");

#pragma once

#include <cstddef>
#include <string_view>

#include "platform/log/log.h"

namespace velmor::log {

// How many entries of one kind a request writes unless its code names another bound.
inline constexpr size_t kMaxEntriesPerRequest = 100;

// For one thread.
class EntryAllowance {
 public:
  explicit EntryAllowance(size_t count = kMaxEntriesPerRequest) : left_(count) {}

  // Whether the next entry is to be written; counts it as left out when not.
  bool Take() {
    if (left_ == 0) {
      ++left_out_;
      return false;
    }
    --left_;
    return true;
  }

  size_t LeftOut() const { return left_out_; }

  // Writes "... and 12 more parts not shown", with `what` naming them, when any were left out.
  void Finish(const Logger& logger, Level level, std::string_view what) const {
    if (left_out_ > 0) logger.Print(level, "... and {} more {} not shown", left_out_, what);
  }

 private:
  size_t left_;
  size_t left_out_ = 0;
};

}  // namespace velmor::log

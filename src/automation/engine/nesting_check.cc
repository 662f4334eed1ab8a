#include "automation/engine/nesting_check.h"

#include <algorithm>

namespace velmor::action {
namespace {

// Anything smaller is measured again faster than it is remembered.
constexpr size_t kVisitsWorthRemembering = 64;

const void* ContentOf(const Value& value) {
  if (const List* list = value.IfList()) return list;
  return value.IfObject();
}

}  // namespace

Status NestingCheck::Check(const Value& value) {
  Heights heights;
  if (Measure(value, kMaxNesting, heights) > kMaxNesting) {
    return Errorf("the value is nested more than {} deep", kMaxNesting);
  }
  last_ = heights.empty() ? Value() : value;
  last_heights_ = std::move(heights);
  return {};
}

int NestingCheck::Measure(const Value& value, int room, Heights& heights) {
  const size_t first_visit = visits_++;
  const void* content = ContentOf(value);
  if (content == nullptr) return 0;
  if (room == 0) return 1;

  if (auto earlier = last_heights_.extract(content)) heights.insert(std::move(earlier));
  if (const auto known = heights.find(content); known != heights.end()) return known->second;

  int height = 1;
  const auto include = [&](const Value& inner) {
    if (height <= room) height = std::max(height, 1 + Measure(inner, room - 1, heights));
  };
  for (const Value& element : value.Elements()) include(element);
  for (const auto& [key, member] : value.Members()) include(member);

  if (height <= room && visits_ - first_visit >= kVisitsWorthRemembering) heights[content] = height;
  return height;
}

}  // namespace velmor::action

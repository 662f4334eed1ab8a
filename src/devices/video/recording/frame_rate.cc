/*
 * Turns packet times into a whole frame rate for a recording: the mean over the forward steps,
 * then snapped to a common rate if one is near.
 */
#include "devices/video/recording/frame_rate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velmor::video {
namespace {

constexpr int kDefaultRate = 30;
constexpr double kMinRate = 1;
constexpr double kMaxRate = 120;
constexpr double kSnapDistance = 3;
constexpr std::array<int, 11> kStandardRates = {1, 5, 10, 15, 20, 24, 25, 30, 50, 60, 120};

}  // namespace

int CalculateFpsFromPacketTimestamps(std::span<const Duration> times) {
  if (times.size() < 2) return kDefaultRate;
  int steps = 0;
  double seconds = 0;
  for (size_t i = 1; i < times.size(); ++i) {
    const Duration step = times[i] - times[i - 1];
    // Times of 0, 40, 40 and 80 ms count as two steps in 0.08 s, so 25.
    if (step <= 0s) continue;
    ++steps;
    seconds += std::chrono::duration<double>(step).count();
  }
  if (steps == 0) return kDefaultRate;
  return NormalizeFrameRateToInt(steps / seconds);
}

int NormalizeFrameRateToInt(double rate) {
  rate = std::clamp(rate, kMinRate, kMaxRate);
  int nearest = kStandardRates.front();
  double best = std::numeric_limits<double>::infinity();
  for (const int standard : kStandardRates) {
    const double distance = std::abs(rate - standard);
    if (distance < best) {
      best = distance;
      nearest = standard;
    }
  }
  // 33 lies exactly 3 from 30 and stays 33; 27.5 is as near to 25 as to 30 and gives 25, because a
  // tie does not replace the earlier rate.
  if (best < kSnapDistance) return nearest;
  return static_cast<int>(std::lround(rate));
}

}  // namespace velmor::video

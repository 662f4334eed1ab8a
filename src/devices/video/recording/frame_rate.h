// The frame rate of a recording, measured on its first frames.

#pragma once

#include <span>

#include "base/duration.h"

namespace velmor::video {

// Frames per second from the times of consecutive frames, counting only the steps forward; 30
// when there are none.
int CalculateFpsFromPacketTimestamps(std::span<const Duration> times);

// A measured rate as a whole number: the nearest of the rates that cameras use when it lies
// within 3 of one (the lower on a tie), else the rate itself, rounded; always from 1 to 120.
int NormalizeFrameRateToInt(double rate);

}  // namespace velmor::video

// For tests: video from a real encoder.

#pragma once

#include <string>
#include <vector>

namespace velmor::video {

// The NAL units, without start codes, of `frames` pictures of a test pattern at 10 frames a
// second, encoded as H.264 with a key frame every 10 pictures and no B-frames.
std::vector<std::string> TestH264Units(int frames, int width, int height);

}  // namespace velmor::video

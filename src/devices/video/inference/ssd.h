// Detections of an SSD model, whose post-processing already yields a short list of scored boxes.
// Its four outputs are the locations (top, left, bottom, right of each box), the class index of
// each box, the score of each box, and the number of boxes.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/tensor.h"

namespace velmor::inference::ssd {

struct Metadata {
  std::map<int, std::string> labels;  // By class index.
};

struct Box {
  Rectangle rect;
  double confidence = 0;  // 0 once suppressed.
  int index = 0;          // The class.

  int ClassIndex() const { return index; }
  bool operator==(const Box&) const = default;
};

// The boxes in output order; none when the outputs do not have the shape described above. A box
// count that is negative or not a number is an error.
Result<std::vector<Box>> ParseBoxes(const ModelOutput& output);

// Fails for a core that did not deliver flat lists. Keeps the boxes that survive suppression
// and score above `confidence`; a box without a finite place or score is none. Fails with
// kErrProcessorTimeExceeded once the thread's processor bound is spent.
Result<std::vector<Candidate>> HandleSsd(const ModelOutput& output, const Metadata& metadata,
                                         double confidence);

}  // namespace velmor::inference::ssd

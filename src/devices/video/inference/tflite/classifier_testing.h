// A TensorFlow Lite model made for tests: one operation that reshapes the input picture into one
// row of scores, so that every score is a channel value of the picture the core fed it.

#pragma once

#include <string>
#include <vector>

namespace velmor::inference {

struct TestClassifier {
  std::vector<int> input_shape = {1, 2, 2, 3};
  int input_type = 3;  // The model format's code: 0 for Float32, 3 for UInt8, 9 for Int8.
};

// The model file. Its output is UInt8, quantised with scale 1/255 and zero point 0, so a score
// is the channel value / 255.
std::string TestClassifierModel(const TestClassifier& classifier = {});

// A PNG picture of 2 by 2 pixels, row by row: black, white, 0x3366cc and 0x800000.
std::string TestClassifierPicture();

}  // namespace velmor::inference

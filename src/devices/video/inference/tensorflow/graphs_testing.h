// The fetched TensorFlow library, and frozen graphs written with its own C API, for tests.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/video/inference/tensorflow/runtime.h"

namespace velmor::inference {

extern const std::string kTestTensorFlowLibrary;
std::shared_ptr<const TensorFlowRuntime> TestTensorFlowRuntime();

// A graph under construction. Each method adds one operation and gives its first output; a
// mistake in the graph ends the test.
class TestGraph {
 public:
  using Node = int;

  TestGraph();
  ~TestGraph();

  // A placeholder of 32-bit floats; -1 is a dimension of unknown size, and no shape at all an
  // unknown rank.
  Node Placeholder(const std::string& name, const std::vector<int64_t>& shape);
  Node Constant(const std::string& name, const std::vector<int64_t>& shape,
                const std::vector<float>& values);
  Node Constant(const std::string& name, const std::vector<int32_t>& values);
  // An operation whose attributes can all be inferred from its inputs, such as "Identity",
  // "Mean", "Mul" or "Add".
  Node Operation(const std::string& type, const std::string& name, const std::vector<Node>& inputs);

  // The graph's definition, as a ".pb" file holds it.
  std::string Serialized() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmor::inference

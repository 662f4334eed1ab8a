/*
 * Builds small TensorFlow graphs in memory through the library's C API and gives them back as
 * serialized bytes for a model loader to read. Each adding method starts an operation description,
 * fills in its inputs or attributes and passes it to State::Finish, which hands out the Node that
 * later operations take as input. The calls come from two function tables, the runtime's own and a
 * smaller one for writing graphs, both bound from the library at one path.
 */
#include "devices/video/inference/tensorflow/graphs_testing.h"

#include <cstring>

#include "devices/video/inference/tensorflow/functions.h"
#include "support/expect.h"

namespace velmor::inference {

const std::string kTestTensorFlowLibrary =
    VELMOR_INFERENCE_CACHE "/tfjs-node-lambda-releases@1.6.1/lib/libtensorflow.so.1";

namespace {

// What tests call beyond what the core does.
struct WritingFunctions {
  SharedLibrary library;
  decltype(&TF_SetAttrShape) set_attr_shape;
  decltype(&TF_NewBuffer) new_buffer;
  decltype(&TF_GraphToGraphDef) graph_to_graph_def;
};

// Opens the library on the first call and keeps the table for the rest of the process. The path
// and both options match those of TensorFlowRuntime::Open, because these functions work on graphs
// and descriptions that the runtime's functions made.
const WritingFunctions& Writing() {
  static const WritingFunctions functions = [] {
    WritingFunctions found{.library = MUST(SharedLibrary::Open(
                               kTestTensorFlowLibrary, {.deep_bind = true, .keep_loaded = true}))};
    found.set_attr_shape = MUST(found.library.Find<decltype(TF_SetAttrShape)>("TF_SetAttrShape"));
    found.new_buffer = MUST(found.library.Find<decltype(TF_NewBuffer)>("TF_NewBuffer"));
    found.graph_to_graph_def =
        MUST(found.library.Find<decltype(TF_GraphToGraphDef)>("TF_GraphToGraphDef"));
    return found;
  }();
  return functions;
}

}  // namespace

std::shared_ptr<const TensorFlowRuntime> TestTensorFlowRuntime() {
  static const std::shared_ptr<const TensorFlowRuntime> runtime =
      MUST(TensorFlowRuntime::Open(kTestTensorFlowLibrary));
  return runtime;
}

struct TestGraph::State {
  // Comes before `graph`, whose initializer uses it. The static pointer in TestTensorFlowRuntime
  // keeps the runtime alive after the temporary one here is gone.
  const TfFunctions& calls = TestTensorFlowRuntime()->Calls();
  TfOwned<TF_Graph> graph = Own(calls.new_graph(), calls.delete_graph);
  // A Node is an index into this list. Entries are only appended, so a Node stays valid as the
  // graph grows.
  std::vector<TF_Output> nodes;

  // Uses up `description`, which the library frees even when it reports an error. Output 0 of the
  // operation is recorded, so the third operation added becomes Node 2.
  Node Finish(TF_OperationDescription* description) {
    const TfStatus status(calls);
    TF_Operation* operation = calls.finish_operation(description, status.Get());
    MUST(status.Check());
    nodes.push_back({operation, 0});
    return static_cast<Node>(nodes.size() - 1);
  }

  // `size` is in bytes and must fit the shape: {1, 13, 13, 7} floats need 1183 * 4 = 4732. An
  // empty shape is a scalar of one value.
  Node AddConstant(const std::string& name, TF_DataType type, const std::vector<int64_t>& shape,
                   const void* data, size_t size) {
    const TfOwned<TF_Tensor> value =
        Own(calls.allocate_tensor(type, shape.data(), static_cast<int>(shape.size()), size),
            calls.delete_tensor);
    std::memcpy(calls.tensor_data(value.get()), data, size);
    TF_OperationDescription* description = calls.new_operation(graph.get(), "Const", name.c_str());
    const TfStatus status(calls);
    calls.set_attr_tensor(description, "value", value.get(), status.Get());
    MUST(status.Check());
    calls.set_attr_type(description, "dtype", type);
    return Finish(description);
  }
};

TestGraph::TestGraph() : state_(std::make_unique<State>()) {}

TestGraph::~TestGraph() = default;

TestGraph::Node TestGraph::Placeholder(const std::string& name, const std::vector<int64_t>& shape) {
  TF_OperationDescription* description =
      state_->calls.new_operation(state_->graph.get(), "Placeholder", name.c_str());
  state_->calls.set_attr_type(description, "dtype", TF_FLOAT);
  // Leaving the attribute unset makes the rank unknown; setting it with zero dimensions would
  // declare a scalar instead.
  if (!shape.empty()) {
    Writing().set_attr_shape(description, "shape", shape.data(), static_cast<int>(shape.size()));
  }
  return state_->Finish(description);
}

TestGraph::Node TestGraph::Constant(const std::string& name, const std::vector<int64_t>& shape,
                                    const std::vector<float>& values) {
  return state_->AddConstant(name, TF_FLOAT, shape, values.data(), values.size() * sizeof(float));
}

// Makes a one-dimensional tensor, so {1, 2} has shape {2} and 8 bytes, the form in which "Mean"
// takes its axes.
TestGraph::Node TestGraph::Constant(const std::string& name, const std::vector<int32_t>& values) {
  return state_->AddConstant(name, TF_INT32, {static_cast<int64_t>(values.size())}, values.data(),
                             values.size() * sizeof(int32_t));
}

TestGraph::Node TestGraph::Operation(const std::string& type, const std::string& name,
                                     const std::vector<Node>& inputs) {
  TF_OperationDescription* description =
      state_->calls.new_operation(state_->graph.get(), type.c_str(), name.c_str());
  // Inputs are added in the order the operation defines its arguments. A Node must come from this
  // same graph, as its number means nothing in another.
  for (const Node input : inputs) {
    state_->calls.add_input(description, state_->nodes.at(static_cast<size_t>(input)));
  }
  return state_->Finish(description);
}

std::string TestGraph::Serialized() const {
  const TfFunctions& calls = state_->calls;
  const TfOwned<TF_Buffer> buffer = Own(Writing().new_buffer(), calls.delete_buffer);
  const TfStatus status(calls);
  Writing().graph_to_graph_def(state_->graph.get(), buffer.get(), status.Get());
  MUST(status.Check());
  // The length is passed explicitly because the definition is binary and may hold zero bytes.
  return std::string(static_cast<const char*>(buffer->data), buffer->length);
}

}  // namespace velmor::inference

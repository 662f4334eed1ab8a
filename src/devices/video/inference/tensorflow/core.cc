#include "devices/video/inference/tensorflow/core.h"

#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>

#include "base/image/decode.h"
#include "base/io.h"
#include "base/text.h"
#include "devices/video/inference/tensorflow/functions.h"

namespace velmor::inference {
namespace {

// A string tensor of the 1.x line starts with the offset of each element.
constexpr size_t kStringOffsetSize = sizeof(uint64_t);
constexpr int kPictureChannels = 3;
// What the library's decode of a picture holds of each pixel at once: its three channels, then
// each as a float, before it is scaled to the model's size.
constexpr size_t kDecodeBytesPerPixel = kPictureChannels * (1 + sizeof(float));

// The run options, serialised, that have the library run a session in the calling thread: field 3
// (`inter_op_thread_pool`) set to -1. The varint of a negative 32-bit field takes ten bytes.
constexpr std::string_view kRunInCallingThread{"\x18\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11};

// Where a session's operations run. The small graph that decodes a picture runs in the calling
// thread: it saves a hand-over to the library's pool for each picture, and the failure of a picture
// that does not decode is made, and read, in the thread that asked. A model's graph may gain from
// running its operations side by side, and runs in the pool.
enum class RunIn { kCallingThread, kLibraryPool };

using Attributes = std::function<void(TF_OperationDescription* description)>;

Result<TF_Output> AddOperation(const TfFunctions& calls, TF_Graph* graph, const char* type,
                               const char* name, std::initializer_list<TF_Output> inputs,
                               const Attributes& attributes = nullptr) {
  TF_OperationDescription* description = calls.new_operation(graph, type, name);
  for (const TF_Output& input : inputs) calls.add_input(description, input);
  if (attributes) attributes(description);
  const TfStatus status(calls);
  TF_Operation* operation = calls.finish_operation(description, status.Get());
  TRY(status.Check(), "{}", name);
  return TF_Output{operation, 0};
}

template <typename T>
Result<TF_Output> AddConstant(const TfFunctions& calls, TF_Graph* graph, const char* name,
                              TF_DataType type, std::span<const T> values,
                              std::span<const int64_t> dimensions) {
  const TfOwned<TF_Tensor> value =
      Own(calls.allocate_tensor(type, dimensions.data(), static_cast<int>(dimensions.size()),
                                values.size_bytes()),
          calls.delete_tensor);
  std::memcpy(calls.tensor_data(value.get()), values.data(), values.size_bytes());
  const TfStatus status(calls);
  TF_Output constant = TRY(AddOperation(calls, graph, "Const", name, {}, [&](auto* description) {
    calls.set_attr_tensor(description, "value", value.get(), status.Get());
    calls.set_attr_type(description, "dtype", type);
  }));
  TRY(status.Check(), "{}", name);
  return constant;
}

struct NormalizationGraph {
  TfOwned<TF_Graph> graph;
  TF_Output input;
  TF_Output output;
};

// Decodes the encoded picture of the input (JPEG, or PNG, which the decoder takes too) into RGB,
// makes it a batch of one, scales it to the model's size and maps its values into the range.
Result<NormalizationGraph> ConstructGraphToNormalizeImage(const TfFunctions& calls,
                                                          const TfNormalizeOptions& options) {
  NormalizationGraph built{.graph = Own(calls.new_graph(), calls.delete_graph)};
  TF_Graph* graph = built.graph.get();
  built.input = TRY(AddOperation(calls, graph, "Placeholder", "input", {},
                                 [&](auto* d) { calls.set_attr_type(d, "dtype", TF_STRING); }));
  const TF_Output decoded =
      TRY(AddOperation(calls, graph, "DecodeJpeg", "DecodeJpeg", {built.input},
                       [&](auto* d) { calls.set_attr_int(d, "channels", kPictureChannels); }));
  const TF_Output cast = TRY(AddOperation(calls, graph, "Cast", "Cast", {decoded}, [&](auto* d) {
    calls.set_attr_type(d, "DstT", TF_FLOAT);
  }));

  const int32_t axis[] = {0};
  const TF_Output batch_axis =
      TRY(AddConstant<int32_t>(calls, graph, "make_batch/Const", TF_INT32, axis, {}));
  const TF_Output batch =
      TRY(AddOperation(calls, graph, "ExpandDims", "make_batch/ExpandDims", {cast, batch_axis}));

  const int32_t size[] = {static_cast<int32_t>(options.height),
                          static_cast<int32_t>(options.width)};
  const int64_t size_shape[] = {2};
  const TF_Output size_value =
      TRY(AddConstant<int32_t>(calls, graph, "size/Const", TF_INT32, size, size_shape));
  const TF_Output resized =
      TRY(AddOperation(calls, graph, "ResizeBilinear", "ResizeBilinear", {batch, size_value}));

  const float mean[] = {options.Mean()};
  const TF_Output mean_value =
      TRY(AddConstant<float>(calls, graph, "mean/Const", TF_FLOAT, mean, {}));
  const TF_Output centred =
      TRY(AddOperation(calls, graph, "Sub", "mean/Sub", {resized, mean_value}));

  const float scale[] = {options.Scale()};
  const TF_Output scale_value =
      TRY(AddConstant<float>(calls, graph, "scale/Const", TF_FLOAT, scale, {}));
  built.output = TRY(AddOperation(calls, graph, "Div", "scale/Div", {centred, scale_value}));
  return built;
}

Status ValidateOptions(const TfNormalizeOptions& options) {
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  if (options.width <= 0) return Error("width < 0");
  if (options.height <= 0) return Error("height < 0");
  if (options.width > kLargest || options.height > kLargest) return Error("size too large");
  return {};
}

// Runs `session` with one feed and one fetch, and gives the fetched tensor.
Result<TfOwned<TF_Tensor>> RunSession(const TfFunctions& calls, TF_Session* session, RunIn where,
                                      TF_Output input, TF_Tensor* value, TF_Output output) {
  TfOwned<TF_Buffer> options(nullptr, TfDeleter<TF_Buffer>{calls.delete_buffer});
  if (where == RunIn::kCallingThread) {
    options.reset(
        calls.new_buffer_from_string(kRunInCallingThread.data(), kRunInCallingThread.size()));
  }
  TF_Tensor* fetched = nullptr;
  const TfStatus status(calls);
  calls.session_run(session, options.get(), &input, &value, 1, &output, &fetched, 1, nullptr, 0,
                    nullptr, status.Get());
  TfOwned<TF_Tensor> result = Own(fetched, calls.delete_tensor);
  TRY(status.Check());
  return result;
}

// The picture as the model's input: a batch of one, of `Height` by `Width` pixels of three
// channels. A fresh graph and session are made for each picture.
Result<TfOwned<TF_Tensor>> CreateTensorFromImage(const TfFunctions& calls, std::string_view picture,
                                                 const TfNormalizeOptions& options) {
  TRY(ValidateOptions(options), "invalid option");
  // The library decodes the whole picture before it scales it, so that a file of a few hundred
  // kilobytes that declares 9000 by 9000 pixels would take it more than a gigabyte.
  const image::DecodeReservation reservation =
      TRY(image::DecodeReservation::Take(picture, kDecodeBytesPerPixel));

  const size_t encoded_size = calls.string_encoded_size(picture.size());
  const TfOwned<TF_Tensor> text =
      Own(calls.allocate_tensor(TF_STRING, nullptr, 0, kStringOffsetSize + encoded_size),
          calls.delete_tensor);
  char* data = static_cast<char*>(calls.tensor_data(text.get()));
  std::memset(data, 0, kStringOffsetSize);  // The one element starts right after the offsets.
  const TfStatus status(calls);
  calls.string_encode(picture.data(), picture.size(), data + kStringOffsetSize, encoded_size,
                      status.Get());
  TRY(status.Check());

  const NormalizationGraph normalization = TRY(ConstructGraphToNormalizeImage(calls, options));
  const TfSession session = TRY(NewSession(calls, normalization.graph.get()));
  return RunSession(calls, session.get(), RunIn::kCallingThread, normalization.input, text.get(),
                    normalization.output);
}

TF_Operation* FindInput(const TfFunctions& calls, TF_Graph* graph, const std::string& name) {
  if (!name.empty()) return calls.operation_by_name(graph, name.c_str());
  if (TF_Operation* input = calls.operation_by_name(graph, "input")) return input;
  size_t position = 0;
  while (TF_Operation* operation = calls.next_operation(graph, &position)) {
    if (EqualsIgnoreCase(calls.operation_type(operation), "Placeholder")) return operation;
  }
  return nullptr;
}

TF_Operation* FindOutput(const TfFunctions& calls, TF_Graph* graph, const std::string& name) {
  if (!name.empty()) return calls.operation_by_name(graph, name.c_str());
  if (TF_Operation* output = calls.operation_by_name(graph, "output")) return output;
  TF_Operation* last = nullptr;
  size_t position = 0;
  while (TF_Operation* operation = calls.next_operation(graph, &position)) last = operation;
  return last;
}

// Width and height of the pictures that the input takes.
Result<std::pair<int64_t, int64_t>> InputSize(const TfFunctions& calls, TF_Graph* graph,
                                              TF_Output input) {
  const TfStatus status(calls);
  const int rank = calls.tensor_dimension_count(graph, input, status.Get());
  TRY(status.Check());
  if (rank != 4) return Error("input image tensor should be 4-d shape");
  int64_t dimensions[4] = {};
  calls.tensor_shape(graph, input, dimensions, 4, status.Get());
  TRY(status.Check());
  if (dimensions[3] != kPictureChannels) {
    return Error("input image tensor should require 3 channels");
  }
  return std::pair(dimensions[2], dimensions[1]);
}

Result<ModelOutput> ToModelOutput(const TfFunctions& calls, const TF_Tensor* tensor) {
  if (calls.tensor_type(tensor) != TF_FLOAT) {
    return Errorf("output tensor of type {} is not of 32-bit floats",
                  static_cast<int>(calls.tensor_type(tensor)));
  }
  std::vector<int64_t> shape;
  size_t count = 1;
  for (int i = 0; i < calls.dimension_count(tensor); ++i) {
    shape.push_back(calls.dimension(tensor, i));
    count *= static_cast<size_t>(shape.back());
  }
  if (calls.tensor_byte_size(tensor) < count * sizeof(float)) {
    return Error("output tensor holds fewer values than its shape");
  }
  const auto* values = static_cast<const float*>(calls.tensor_data(const_cast<TF_Tensor*>(tensor)));
  if (shape.empty()) return ModelOutput{Tensor{.values = {values[0]}}};
  if (shape[0] > kMostOutputItems) {
    return Errorf(kErrTooLarge, "output tensor of {} items is more than {}", shape[0],
                  kMostOutputItems);
  }

  const std::vector<int64_t> item_shape(shape.begin() + 1, shape.end());
  const size_t item_size = shape[0] == 0 ? 0 : count / static_cast<size_t>(shape[0]);
  ModelOutput output;
  for (int64_t item = 0; item < shape[0]; ++item) {
    const float* first = values + static_cast<size_t>(item) * item_size;
    output.push_back(Tensor{.shape = item_shape, .values = {first, first + item_size}});
  }
  return output;
}

}  // namespace

struct TfCore::Loaded {
  TfOwned<TF_Graph> graph;
  TfSession session;  // Over `graph`, so it goes first.
};

TfCore::TfCore(std::shared_ptr<const TensorFlowRuntime> runtime) : runtime_(std::move(runtime)) {}

TfCore::~TfCore() = default;

Status TfCore::Load(std::string model) {
  if (loaded_) return {};
  const TfFunctions& calls = runtime_->Calls();
  TfOwned<TF_Graph> graph = Own(calls.new_graph(), calls.delete_graph);
  const TfOwned<TF_Buffer> definition =
      Own(calls.new_buffer_from_string(model.data(), model.size()), calls.delete_buffer);
  const TfOwned<TF_ImportGraphDefOptions> options =
      Own(calls.new_import_options(), calls.delete_import_options);
  const TfStatus status(calls);
  calls.import_graph_def(graph.get(), definition.get(), options.get(), status.Get());
  TRY(status.Check());
  TfSession session = TRY(NewSession(calls, graph.get()));
  loaded_ = std::make_unique<Loaded>(Loaded{std::move(graph), std::move(session)});
  return {};
}

Result<ModelOutput> TfCore::Inference(std::string_view picture) {
  if (!loaded_) return Error("nil tensorflow graph");
  const TfFunctions& calls = runtime_->Calls();
  TF_Graph* graph = loaded_->graph.get();
  TF_Operation* input = FindInput(calls, graph, input_op_name_);
  if (input == nullptr) return Errorf(kErrOpNotFound, "input {}", kErrOpNotFound.text);
  TF_Operation* output = FindOutput(calls, graph, output_op_name_);
  if (output == nullptr) return Errorf(kErrOpNotFound, "output {}", kErrOpNotFound.text);

  const auto [width, height] =
      TRY(InputSize(calls, graph, {input, 0}), "failed to infer image size");
  const TfNormalizeOptions options =
      normalize_pixels_
          ? TfNormalizeOptions{.width = width, .height = height, .max = norm_max_, .min = norm_min_}
          : TfNormalizeOptions{.width = width, .height = height};
  const TfOwned<TF_Tensor> tensor = TRY(CreateTensorFromImage(calls, picture, options));
  const TfOwned<TF_Tensor> result = TRY(RunSession(
      calls, loaded_->session.get(), RunIn::kLibraryPool, {input, 0}, tensor.get(), {output, 0}));
  return ToModelOutput(calls, result.get());
}

Status TfCore::Unload() {
  loaded_.reset();
  return {};
}

Status TfCore::SetInputNormalization(double min, double max) {
  // NaN differs from everything, itself included.
  if (min == max) return Error("min max value cannot be the same");
  norm_min_ = static_cast<float>(min);
  norm_max_ = static_cast<float>(max);
  normalize_pixels_ = true;
  return {};
}

}  // namespace velmor::inference

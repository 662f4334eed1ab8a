/*
 * Writes a TensorFlow Lite model file by hand with the flatbuffer builder, so that a test can
 * choose the input's shape and type without a stored model. The helpers at the top turn field
 * numbers into vtable slots and build tables and tensors from them. The model is put together from
 * the inside out, because a flatbuffer table can refer only to parts that are already finished:
 * first buffers, then tensors, the operator, the subgraph and at last the root. A small PNG is
 * made here as well, whose pixels the model hands back as its scores.
 */
#include "devices/video/inference/tflite/classifier_testing.h"

#include <flatbuffers/flatbuffer_builder.h>

#include <functional>
#include <numeric>

#include "base/image/encode.h"
#include "base/image/image.h"

namespace velmor::inference {
namespace {

// The model file's tables, by the field numbers of the format's schema.
using Builder = flatbuffers::FlatBufferBuilder;
using Offset = flatbuffers::Offset<void>;

constexpr int kReshape = 22;
constexpr int kInt32 = 2;
constexpr uint32_t kSchemaVersion = 3;

// The slot of field `index` in a table's vtable.
constexpr flatbuffers::voffset_t Field(int index) {
  // A vtable begins with two 16-bit sizes, its own and the table's, so field 0 lies at byte 4 and
  // each further field 2 bytes on: field 3 is at 4 + 2 * 3 = 10.
  return static_cast<flatbuffers::voffset_t>(4 + 2 * index);
}

// Builds a table whose fields `fill` adds.
Offset Table(Builder& builder, const std::function<void()>& fill) {
  // The builder cannot begin a string, a vector or another table while this one is open, so `fill`
  // may add only scalars and the offsets of parts made before the call.
  const flatbuffers::uoffset_t start = builder.StartTable();
  fill();
  return Offset(builder.EndTable(start));
}

template <typename T>
flatbuffers::Offset<flatbuffers::Vector<T>> Numbers(Builder& builder,
                                                    const std::vector<T>& values) {
  return builder.CreateVector(values);
}

Offset Tensor(Builder& builder, const std::vector<int>& shape, int type, uint32_t buffer,
              const char* name, bool quantised) {
  const auto shape_offset = Numbers(builder, shape);
  const auto name_offset = builder.CreateString(name);
  Offset quantization;
  if (quantised) {
    // One scale and one zero point hold for the whole tensor: a stored byte of 51 stands for 51 /
    // 255 = 0.2.
    const auto scale = Numbers(builder, std::vector<float>{1.0F / 255});
    const auto zero_point = Numbers(builder, std::vector<int64_t>{0});
    quantization = Table(builder, [&] {
      builder.AddOffset(Field(2), scale);
      builder.AddOffset(Field(3), zero_point);
    });
  }
  return Table(builder, [&] {
    builder.AddOffset(Field(0), shape_offset);
    // The builder leaves out a value that equals the given default. With -1 as the default, type 0
    // (Float32) is still written.
    builder.AddElement<int8_t>(Field(1), static_cast<int8_t>(type), -1);
    builder.AddElement<uint32_t>(Field(2), buffer, 0);
    builder.AddOffset(Field(3), name_offset);
    if (quantised) builder.AddOffset(Field(4), quantization);
  });
}

}  // namespace

std::string TestClassifierModel(const TestClassifier& classifier) {
  // Dimension 0 is kept and the others are multiplied into one row: {1, 2, 2, 3} gives {1, 12}.
  // The shape must have at least one dimension.
  const int values = std::accumulate(classifier.input_shape.begin() + 1,
                                     classifier.input_shape.end(), 1, std::multiplies<>());
  const std::vector<int> output_shape = {classifier.input_shape[0], values};

  Builder builder;
  // Buffer 0 is the empty one that the format asks for; buffer 1 holds the output's shape.
  const std::vector<uint8_t> shape_bytes(reinterpret_cast<const uint8_t*>(output_shape.data()),
                                         reinterpret_cast<const uint8_t*>(output_shape.data() + 2));
  const auto shape_data = builder.CreateVector(shape_bytes);
  const std::vector<Offset> buffers = {
      Table(builder, [] {}), Table(builder, [&] { builder.AddOffset(Field(0), shape_data); })};

  // The order here sets the indices by which the operator and the subgraph name the tensors: 0 is
  // the picture, 1 the target shape, 2 the scores. Buffer 0 holds no data, so the picture and the
  // scores get their memory from the interpreter.
  const std::vector<Offset> tensors = {
      Tensor(builder, classifier.input_shape, classifier.input_type, 0, "picture", true),
      Tensor(builder, {2}, kInt32, 1, "shape", false),
      Tensor(builder, output_shape, classifier.input_type, 0, "scores", true)};
  const auto operator_inputs = Numbers(builder, std::vector<int32_t>{0, 1});
  const auto operator_outputs = Numbers(builder, std::vector<int32_t>{2});
  const std::vector<Offset> operators = {Table(builder, [&] {
    builder.AddElement<uint32_t>(Field(0), 0, 0);
    builder.AddOffset(Field(1), operator_inputs);
    builder.AddOffset(Field(2), operator_outputs);
  })};

  const auto tensors_offset = builder.CreateVector(tensors);
  const auto inputs = Numbers(builder, std::vector<int32_t>{0});
  const auto outputs = Numbers(builder, std::vector<int32_t>{2});
  const auto operators_offset = builder.CreateVector(operators);
  const std::vector<Offset> subgraphs = {Table(builder, [&] {
    builder.AddOffset(Field(0), tensors_offset);
    builder.AddOffset(Field(1), inputs);
    builder.AddOffset(Field(2), outputs);
    builder.AddOffset(Field(3), operators_offset);
  })};
  const std::vector<Offset> operator_codes = {Table(builder, [&] {
    // The code goes both into the byte field and into the 32-bit field, so a reader finds it
    // whichever of the two it looks at.
    builder.AddElement<int8_t>(Field(0), kReshape, 0);
    builder.AddElement<int32_t>(Field(2), 1, 1);
    builder.AddElement<int32_t>(Field(3), kReshape, 0);
  })};

  const auto operator_codes_offset = builder.CreateVector(operator_codes);
  const auto subgraphs_offset = builder.CreateVector(subgraphs);
  const auto buffers_offset = builder.CreateVector(buffers);
  const Offset model = Table(builder, [&] {
    builder.AddElement<uint32_t>(Field(0), kSchemaVersion, 0);
    builder.AddOffset(Field(1), operator_codes_offset);
    builder.AddOffset(Field(2), subgraphs_offset);
    builder.AddOffset(Field(4), buffers_offset);
  });
  builder.Finish(model, "TFL3");
  // Copied out, since the bytes belong to the builder and go with it.
  return std::string(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
}

// The size is that of the model's default input, and PNG loses nothing, so the channel values can
// be compared exactly after a run.
std::string TestClassifierPicture() {
  image::Image picture({2, 2});
  picture.Set(0, 0, image::Color::FromRgb(0x000000));
  picture.Set(1, 0, image::Color::FromRgb(0xffffff));
  picture.Set(0, 1, image::Color::FromRgb(0x3366cc));
  picture.Set(1, 1, image::Color::FromRgb(0x800000));
  return image::EncodePng(picture).value();
}

}  // namespace velmor::inference

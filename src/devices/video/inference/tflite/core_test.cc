#include "devices/video/inference/tflite/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/jpeg_testing.h"
#include "base/path.h"
#include "devices/video/inference/tflite/classifier_testing.h"
#include "devices/video/inference/tflite/models_testing.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Ge;
using ::testing::HasSubstr;
using ::testing::Le;

std::shared_ptr<const TfLiteRuntime> Runtime() { return TestTfLiteRuntime(); }

TEST(TfLiteCoreTest, RunsTheQuantisedSsdModelOnPngAndJpeg) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  ASSERT_OK(core.Load(MUST(ReadFile(kTestSsdModel))));
  EXPECT_EQ(core.Type(), "tensorflowlite");

  // The JPEG is made from the same PNG, so both must lead to the same best box.
  const std::string png = Photograph("chelsea.png");
  const std::string jpeg = PhotographAsJpeg("chelsea.png");
  for (const std::string& picture : {png, jpeg}) {
    const ModelOutput output = MUST(core.Inference(picture));
    // Boxes, classes, scores and their count, each flat.
    ASSERT_EQ(output.size(), 4u);
    // 20 boxes of 4 coordinates each.
    EXPECT_THAT(output[0].shape, ElementsAre(80));
    EXPECT_THAT(output[1].shape, ElementsAre(20));
    EXPECT_THAT(output[2].shape, ElementsAre(20));
    EXPECT_THAT(output[3].shape, ElementsAre(1));
    EXPECT_EQ(output[1].values[0], 16);  // The best box is a cat,
    EXPECT_GT(output[2].values[0], 0.85) << (&picture == &png ? "png" : "jpeg");
    EXPECT_GE(output[3].values[0], 1);
  }
}

TEST(TfLiteCoreTest, TakesMotionJpegFramesWithoutHuffmanTables) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  ASSERT_OK(core.Load(MUST(ReadFile(kTestSsdModel))));
  // Motion JPEG cameras may leave the Huffman tables out of their frames, since the standard ones
  // are implied; the decoder has to supply them.
  const std::string frame = image::StripHuffmanTables(PhotographAsJpeg("chelsea.png"));
  const ModelOutput output = MUST(core.Inference(frame));
  EXPECT_EQ(output[1].values[0], 16);
}

TEST(TfLiteCoreTest, FailuresLeaveTheCoreLoaded) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  // The same error is expected before any load and after a failed one, because neither leaves an
  // interpreter.
  EXPECT_EQ(ErrorText(core.Inference(Photograph("chelsea.png"))), "no interpreter");
  EXPECT_EQ(ErrorText(core.Load("no model")), "cannot load model");
  EXPECT_EQ(ErrorText(core.Inference(Photograph("chelsea.png"))), "no interpreter");

  ASSERT_OK(core.Load(MUST(ReadFile(kTestSsdModel))));
  // Only JPEG and PNG are pictures here, though the image library reads BMP too.
  ByteWriter writer(ByteOrder::kLittle);
  // A bitmap of one 24-bit pixel: 14 bytes of file header and 40 of picture header put the pixels
  // at byte 54, and one row of 3 bytes padded to 4 ends the file at 58.
  writer.Bytes("BM").Uint32(58).Zeros(4).Uint32(54).Uint32(40).Uint32(1).Uint32(1);
  writer.Uint16(1).Uint16(24).Zeros(24).Bytes(std::string_view("\x20\x40\x60\x00", 4));
  const std::string bitmap = writer.Take();
  // Shows that the bitmap itself is sound, so the refusals below come from the core's choice of
  // formats.
  ASSERT_OK(image::Decode(bitmap));
  for (const std::string& refused : {std::string("no picture"), bitmap}) {
    EXPECT_EQ(ErrorText(core.Inference(refused)),
              "error while decoding image: image: unknown format");
  }
  // The refused pictures have not harmed the interpreter: the next good one runs without a new
  // load.
  EXPECT_OK(core.Inference(Photograph("astronaut.png")));

  EXPECT_OK(core.Unload());
  EXPECT_OK(core.Unload());
  EXPECT_EQ(ErrorText(core.Inference(Photograph("chelsea.png"))), "no interpreter");
}

TEST(TfLiteCoreTest, RunsAFloatModelWithAndWithoutANormaliser) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  ASSERT_OK(core.Load(MUST(ReadFile(kTestFaceModel))));
  const std::string picture = Photograph("astronaut.png");
  const ModelOutput plain = MUST(core.Inference(picture));
  ASSERT_EQ(plain.size(), 2u);  // Box regressions and scores of 896 anchors.
  EXPECT_THAT(plain[0].shape, ElementsAre(896 * 16));
  EXPECT_THAT(plain[1].shape, ElementsAre(896));

  // Set after the load, the normaliser applies from the next inference on.
  ASSERT_OK(core.SetInputNormalization(-1, 1));
  const ModelOutput normalised = MUST(core.Inference(picture));
  EXPECT_NE(normalised[1].values, plain[1].values);
  // The face is found only in the range that the model was trained for.
  EXPECT_GT(*std::max_element(normalised[1].values.begin(), normalised[1].values.end()),
            *std::max_element(plain[1].values.begin(), plain[1].values.end()));

  // Only green is wrong here, with 0 as both ends of its range; one such channel is enough for a
  // refusal.
  EXPECT_EQ(ErrorText(core.SetInputNormalizationRgb(-1, 1, 0, 0, -1, 1)),
            "min max value cannot be the same");

  // The task comes last, because this model has two outputs and every later inference would fail.
  // The number of outputs is checked only after the model has run.
  core.SetTask("ImageClassification");
  EXPECT_EQ(ErrorText(core.Inference(picture)),
            "ImageClassification should have 1 output tensor(s)");
}

TEST(TfLiteCoreTest, TheEdgeModelNeedsTheAccelerator) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  // Loading succeeds even so. The operation compiled for the accelerator cannot be prepared
  // without the delegate, which shows only when the tensors are allocated.
  ASSERT_OK(core.Load(MUST(ReadFile(kTestEdgeSsdModel))));
  EXPECT_EQ(ErrorText(core.Inference(Photograph("chelsea.png"))), "allocate failed");
}

TEST(TfLiteCoreTest, AnAttachedAcceleratorGetsADelegateThatOutlivesTheInterpreter) {
  const EdgeTpuRuntime& edge_tpus = StandInEdgeTpu();
  EXPECT_THAT(edge_tpus.EdgeTpus(), ElementsAre(EdgeTpu{"PCI", "/dev/apex_0"},
                                                EdgeTpu{"USB", "/sys/bus/usb/devices/2-1"}));
  EXPECT_TRUE(edge_tpus.HasEdgeTpu());
  // Each call returns what happened since the one before, so this drops the events of earlier
  // tests.
  StandInEvents();

  {
    TfLiteCore core(Runtime(), edge_tpus);
    ASSERT_OK(core.Load(MUST(ReadFile(kTestEdgeSsdModel))));
    // The delegate takes over its part while the interpreter is being made, so the kernel exists
    // before the first inference. The first device in the list is the one used.
    EXPECT_EQ(StandInEvents(),
              "delegate made for 0 /dev/apex_0 with 0 options\nprepared\nkernel made\n");
    EXPECT_OK(core.Inference(Photograph("chelsea.png")));
    EXPECT_OK(core.Unload());
    // The kernel belongs to the interpreter, so this order shows that the interpreter went before
    // the delegate.
    EXPECT_EQ(StandInEvents(), "kernel freed\ndelegate freed\n");

    // A model with nothing for the accelerator runs beside its delegate as it would alone.
    ASSERT_OK(core.Load(MUST(ReadFile(kTestSsdModel))));
    const ModelOutput output = MUST(core.Inference(Photograph("chelsea.png")));
    EXPECT_EQ(output[1].values[0], 16);
  }
  // Nothing was unloaded by hand this time; the destructor freed the delegate. No kernel appears,
  // as the model had no operation for it.
  EXPECT_EQ(StandInEvents(),
            "delegate made for 0 /dev/apex_0 with 0 options\nprepared\ndelegate freed\n");
}

TEST(TfLiteCoreTest, WithoutTheRuntimeNoAcceleratorIsListed) {
  // A library that cannot be opened is no error for the caller, only an empty list and a null
  // delegate.
  EXPECT_THAT(NoEdgeTpu().EdgeTpus(), ElementsAre());
  EXPECT_FALSE(NoEdgeTpu().HasEdgeTpu());
  EXPECT_EQ(NoEdgeTpu().NewEdgeTpuDelegate(), nullptr);
  // A library that is not the runtime.
  EXPECT_THAT(EdgeTpuRuntime::Open("libz.so.1").EdgeTpus(), ElementsAre());
}

TEST(TfLiteCoreTest, TheInstalledLibraryIsOpenedOnceItIsThere) {
  const installation::TestInstallation installation;
  // The failing call has to come first: the success below then proves that the failure was not
  // remembered.
  EXPECT_THAT(ErrorText(TfLiteRuntime::Installed()), HasSubstr("TensorFlow Lite library: "));
  const std::string folder = JoinPath(installation.Root(), "usr/local/lib/loomix/pellory");
  ASSERT_OK(MakeFolders(folder));
  std::filesystem::create_symlink(kTestTfLiteLibrary, JoinPath(folder, "libtensorflowlite_c.so"));
  EXPECT_OK(TfLiteRuntime::Installed());
}

TEST(TfLiteCoreTest, FillsAndReadsQuantisedTensors) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  // Set before the load on purpose, since loading must not clear the task.
  core.SetTask("ImageClassification");
  ASSERT_OK(core.Load(TestClassifierModel()));
  const ModelOutput output = MUST(core.Inference(TestClassifierPicture()));
  ASSERT_EQ(output.size(), 1u);
  std::vector<float> expected;
  // The picture's four pixels row by row, each as red, green and blue; 0x80 becomes 128 / 255,
  // about 0.502.
  for (int byte : {0, 0, 0, 255, 255, 255, 0x33, 0x66, 0xcc, 0x80, 0, 0}) {
    // Multiplied in float by the same scale that the model file carries, so the values can be
    // compared exactly.
    expected.push_back(static_cast<float>(byte) * (1.0F / 255));
  }
  EXPECT_EQ(output[0].values, expected);
  EXPECT_THAT(output[0].shape, ElementsAre(12));
}

TEST(TfLiteCoreTest, FillsFloatInputsInTheirRange) {
  TfLiteCore core(Runtime(), NoEdgeTpu());
  // The tensors still carry a scale, but float outputs are copied as they are.
  ASSERT_OK(core.Load(TestClassifierModel({.input_type = 0})));
  const std::vector<float> plain = MUST(core.Inference(TestClassifierPicture()))[0].values;
  // Index 0 is the red of the black pixel and index 3 the red of the white one.
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[3], 65535.0F / 65536);  // Full intensity lies just below 1.

  ASSERT_OK(core.SetInputNormalization(-1, 1));
  const std::vector<float> normalised = MUST(core.Inference(TestClassifierPicture()))[0].values;
  EXPECT_EQ(normalised[0], -1);
  EXPECT_EQ(normalised[3], 1);
  EXPECT_THAT(normalised, Each(AllOf(Ge(-1), Le(1))));
}

TEST(TfLiteCoreTest, RefusesInputsThatAreNoRgbPictures) {
  // In turn: one channel instead of three, three dimensions instead of four, a type that the core
  // does not fill, and a batch of two that wants 24 bytes where the picture gives 12.
  const struct {
    TestClassifier model;
    std::string expected;
  } cases[] = {
      {{.input_shape = {1, 2, 2, 1}}, "unsupported input tensor"},
      {{.input_shape = {1, 12, 3}}, "unsupported input tensor"},
      {{.input_type = 9}, "unsupported input tensor: type Int8"},
      {{.input_shape = {2, 2, 2, 3}}, "failed to copy data to input tensor"},
  };
  for (const auto& [model, expected] : cases) {
    TfLiteCore core(Runtime(), NoEdgeTpu());
    ASSERT_OK(core.Load(TestClassifierModel(model)));
    const auto output = core.Inference(TestClassifierPicture());
    EXPECT_EQ(ErrorText(output), expected);
    // The inference must fail, and the error's kind must match its text: unsupported inputs carry
    // the kind even when the type is added to the message, and the failed copy does not.
    EXPECT_TRUE(!output && output.error().Is(kErrUnsupportedInputTensor) ==
                               expected.starts_with("unsupported"));
  }
}

TEST(TfLiteCoreTest, NamesTensorTypes) {
  EXPECT_EQ(TensorTypeName(1), "Float32");
  EXPECT_EQ(TensorTypeName(9), "Int8");
  EXPECT_EQ(TensorTypeName(42), "TensorType(42)");
}

}  // namespace
}  // namespace velmor::inference

#include "devices/video/inference/tensorflow/core.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/encode.h"
#include "base/path.h"
#include "base/sanitizers.h"
#include "devices/video/inference/component/loader.h"
#include "devices/video/inference/tensorflow/graphs_testing.h"
#include "devices/video/inference/tflite/models_testing.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

using testing::Each;
using testing::FloatNear;
using testing::HasSubstr;

// A picture of one colour, as JPEG or PNG.
std::string Picture(uint8_t level, bool png) {
  image::Image picture({.width = 16, .height = 12});
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) picture.Set(x, y, {level, level, level});
  }
  return MUST(png ? image::EncodePng(picture) : image::EncodeJpeg(picture));
}

// A model that gives what it was given: the normalised picture, at 4 by 2 pixels.
std::string EchoGraph() {
  TestGraph graph;
  graph.Operation("Identity", "output", {graph.Placeholder("input", {1, 2, 4, 3})});
  return graph.Serialized();
}

std::unique_ptr<TfCore> Loaded(const std::string& model) {
  auto core = std::make_unique<TfCore>(TestTensorFlowRuntime());
  EXPECT_OK(core->Load(model));
  return core;
}

TEST(TfCoreTest, MapsBlackAndWhiteToTheRangeForJpegAndPng) {
  const struct {
    std::optional<std::pair<double, double>> range;
    float black;
    float white;
  } cases[] = {
      {std::nullopt, 0, 1}, {std::pair(-1.0, 1.0), -1, 1}, {std::pair(0.0, 255.0), 0, 255}};
  for (const auto& [range, black, white] : cases) {
    const std::unique_ptr<TfCore> core = Loaded(EchoGraph());
    if (range) {
      ASSERT_OK(core->SetInputNormalization(range->first, range->second));
    }
    for (const bool png : {false, true}) {
      for (const auto& [level, expected] : {std::pair(uint8_t{0}, black), {uint8_t{255}, white}}) {
        const ModelOutput output = MUST(core->Inference(Picture(level, png)));
        ASSERT_EQ(output.size(), 1);
        EXPECT_EQ(output[0].shape, (std::vector<int64_t>{2, 4, 3}));
        EXPECT_THAT(output[0].values, Each(FloatNear(expected, 1e-4F)))
            << png << " " << int{level} << " " << white;
      }
    }
  }
}

TEST(TfCoreTest, KeepsARangeOfTwoDifferentValuesOnly) {
  const std::unique_ptr<TfCore> core = Loaded(EchoGraph());
  EXPECT_EQ(ErrorText(core->SetInputNormalization(0.5, 0.5)), "min max value cannot be the same");
  EXPECT_THAT(MUST(core->Inference(Picture(255, true)))[0].values, Each(FloatNear(1, 1e-4F)));
  ASSERT_OK(core->SetInputNormalization(std::nan(""), std::nan("")));
}

TEST(TfCoreTest, FindsItsOperationsAndRefusesInputsThatTakeNoPictures) {
  const auto graph_with_input = [](const std::string& name, std::vector<int64_t> shape) {
    TestGraph graph;
    graph.Operation("Identity", "result", {graph.Placeholder(name, shape)});
    return graph.Serialized();
  };
  TestGraph constants;
  constants.Operation("Identity", "output", {constants.Constant("c", {1}, {1})});
  const struct {
    std::string model;
    std::string error;
  } cases[] = {
      // Any placeholder serves when none is called "input", and the last operation is the output.
      {graph_with_input("picture", {1, 2, 2, 3}), ""},
      {graph_with_input("input", {1, 2, 2, 3}), ""},
      {constants.Serialized(), "input operation not found"},
      {graph_with_input("input", {-1, -1, -1, 3}), "invalid option: width < 0"},
      {graph_with_input("input", {1, 0, 2, 3}), "invalid option: height < 0"},
      {graph_with_input("input", {1, 224, 224, 1}),
       "failed to infer image size: input image tensor should require 3 channels"},
      {graph_with_input("input", {1, 224, 3}),
       "failed to infer image size: input image tensor should be 4-d shape"},
      {graph_with_input("input", {}),
       "failed to infer image size: input image tensor should be 4-d shape"},
  };
  for (const auto& [model, error] : cases) {
    const Result<ModelOutput> output = Loaded(model)->Inference(Picture(255, false));
    EXPECT_EQ(ErrorText(output), error);
    if (output) {
      EXPECT_EQ(output->at(0).shape, (std::vector<int64_t>{2, 2, 3}));
    }
  }

  // An input called "input" wins over a placeholder before it; names set by the settings win.
  TestGraph two;
  const TestGraph::Node first = two.Placeholder("first", {1, 3, 3, 3});
  const TestGraph::Node input = two.Placeholder("input", {1, 2, 2, 3});
  two.Operation("Identity", "output", {input});
  two.Operation("Identity", "other", {first});
  const std::unique_ptr<TfCore> core = Loaded(two.Serialized());
  EXPECT_EQ(MUST(core->Inference(Picture(0, true)))[0].shape, (std::vector<int64_t>{2, 2, 3}));
  core->SetInputOpName("first");
  core->SetOutputOpName("other");
  EXPECT_EQ(MUST(core->Inference(Picture(0, true)))[0].shape, (std::vector<int64_t>{3, 3, 3}));
  core->SetOutputOpName("missing");
  const Result<ModelOutput> missing = core->Inference(Picture(0, true));
  EXPECT_EQ(ErrorText(missing), "output operation not found");
  EXPECT_TRUE(missing.error().Is(kErrOpNotFound));
}

TEST(TfCoreTest, FailsInTheLibrarysWordsAndStaysUsable) {
  EXPECT_FALSE(TfCore(TestTensorFlowRuntime()).Load("no graph at all"));

  const std::unique_ptr<TfCore> core = Loaded(EchoGraph());
  const Result<ModelOutput> garbage = core->Inference("no picture");
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error().Text(), HasSubstr("got unknown format"));
  EXPECT_OK(core->Inference(Picture(0, false)));

  EXPECT_OK(core->Load("a second load keeps the first graph"));
  EXPECT_OK(core->Unload());
  EXPECT_OK(core->Unload());
  EXPECT_EQ(ErrorText(core->Inference(Picture(0, false))), "nil tensorflow graph");
  EXPECT_EQ(ErrorText(TfCore(TestTensorFlowRuntime()).Inference("")), "nil tensorflow graph");
}

// Each item of the output's outermost dimension becomes a tensor of its own, which costs far more
// than its values when they are few: a graph of 128 bytes whose output was five million empty items
// took 600 MB at each inference. No decoder takes more than a few items.
TEST(TfCoreTest, RefusesAnOutputOfMoreItemsThanAnyDecoderTakes) {
  const auto output_of = [](const std::vector<int64_t>& shape) {
    int64_t count = 1;
    for (const int64_t size : shape) count *= size;
    TestGraph graph;
    graph.Placeholder("input", {1, 2, 2, 3});
    graph.Operation("Identity", "output",
                    {graph.Constant("c", shape, std::vector<float>(static_cast<size_t>(count)))});
    return Loaded(graph.Serialized())->Inference(Picture(0, false));
  };
  EXPECT_EQ(MUST(output_of({kMostOutputItems, 1})).size(), kMostOutputItems);
  for (const std::vector<int64_t>& shape :
       {std::vector<int64_t>{kMostOutputItems + 1, 1}, std::vector<int64_t>{1 << 20, 0}}) {
    const Result<ModelOutput> output = output_of(shape);
    EXPECT_TRUE(output.Is(kErrTooLarge)) << shape[0] << ": " << ErrorText(output);
  }
}

// A black PNG of `width` by `height`, its rows packed by zlib into a few hundred kilobytes.
std::string BlackPng(uint32_t width, uint32_t height) {
  const auto big_endian = [](std::string& to, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<char>(value >> shift));
  };
  const auto chunk = [&](std::string_view type, std::string_view data) {
    std::string made;
    big_endian(made, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type) + std::string(data);
    made += typed;
    big_endian(made, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                 static_cast<uInt>(typed.size()))));
    return made;
  };
  std::string header;
  big_endian(header, width);
  big_endian(header, height);
  header.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB.

  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, Z_BEST_COMPRESSION), Z_OK);
  std::string row(1 + size_t{width} * 3, '\0');  // No filter, then the pixels.
  std::string packed;
  char out[1 << 16];
  for (uint32_t y = 0; y < height; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = static_cast<uInt>(row.size());
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof(out);
      deflate(&stream, y + 1 == height ? Z_FINISH : Z_NO_FLUSH);
      packed.append(out, sizeof(out) - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

// The library decodes the whole picture, three bytes and three floats of each pixel, before it
// scales it: a PNG of 236 kB that declared 9000 by 9000 pixels took 1.2 GB and 3 s at each
// inference. Pictures count with the others of the process, as the manager's own decodes do.
TEST(TfCoreTest, RefusesAPictureWhoseDecodeWouldTakeMoreThanPicturesMay) {
  const std::unique_ptr<TfCore> core = Loaded(EchoGraph());
  EXPECT_EQ(ErrorText(core->Inference(BlackPng(9000, 9000))), "image: 9000x9000 is too large");
  EXPECT_TRUE(core->Inference(BlackPng(6000, 6000)).Is(image::kErrTooManyPixels));
  EXPECT_THAT(MUST(core->Inference(BlackPng(3000, 3000)))[0].values, Each(FloatNear(0, 1e-4F)));
}

// A black GIF of `width` by `height`. Its codes stand for ever longer runs of black, so that
// the picture takes about a byte for each 2700 pixels.
std::string BlackGif(uint16_t width, uint16_t height) {
  constexpr int kCodeSize = 2;  // Colours 0 to 3, then the codes to clear and to end.
  constexpr uint32_t kClear = 1 << kCodeSize;
  constexpr uint32_t kMostCodes = 4096;
  std::string packed;
  uint32_t bits = 0;
  int held = 0;
  int code_bits = kCodeSize + 1;
  const auto put = [&](uint32_t code) {
    bits |= code << held;
    for (held += code_bits; held >= 8; held -= 8, bits >>= 8) {
      packed.push_back(static_cast<char>(bits & 0xFF));
    }
  };
  put(kClear);
  // The code of the run of black of each length; black itself is code 0.
  std::vector<uint32_t> runs = {0, 0};
  uint32_t next = kClear + 2;
  for (size_t left = size_t{width} * height; left > 0;) {
    const size_t run = std::min(left, runs.size() - 1);
    put(runs[run]);
    left -= run;
    if (next < kMostCodes && left > 0 && run + 1 == runs.size()) {
      runs.push_back(next++);
      if (next > (1U << code_bits) && code_bits < 12) ++code_bits;
    }
  }
  put(kClear + 1);
  if (held > 0) packed.push_back(static_cast<char>(bits & 0xFF));

  const auto little = [](uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  };
  std::string made = "GIF89a" + little(width) + little(height) + std::string("\x80\0\0", 3);
  made.append("\0\0\0\xFF\xFF\xFF", 6);  // Black and white.
  made += "\x2C" + std::string(4, '\0') + little(width) + little(height) + '\0';
  made.push_back(static_cast<char>(kCodeSize));
  for (size_t at = 0; at < packed.size(); at += 255) {
    const std::string block = packed.substr(at, 255);
    made += static_cast<char>(block.size()) + block;
  }
  return made + std::string("\0\x3B", 2);
}

// The library decodes GIF too: a GIF of 32 kB of 9000 by 9000 pixels took 1.27 GB and 1.2 s at
// each inference, where a PNG of that size is refused.
TEST(TfCoreTest, CountsAGifWithThePictures) {
  const std::unique_ptr<TfCore> core = Loaded(EchoGraph());
  EXPECT_EQ(ErrorText(core->Inference(BlackGif(9000, 9000))), "image: 9000x9000 is too large");
  EXPECT_TRUE(core->Inference(BlackGif(6000, 6000)).Is(image::kErrTooManyPixels));
  EXPECT_THAT(MUST(core->Inference(BlackGif(300, 200)))[0].values, Each(FloatNear(0, 1e-4F)));
}

TEST(TfCoreTest, TheInstalledLibraryIsOpenedOnceItIsThere) {
  const installation::TestInstallation installation;
  EXPECT_THAT(ErrorText(TensorFlowRuntime::Installed()), HasSubstr("TensorFlow library: "));
  const std::string folder = JoinPath(installation.Root(), "usr/local/lib/loomix/pellory");
  ASSERT_OK(MakeFolders(folder));
  for (const std::string name : {"libtensorflow.so.1", "libtensorflow_framework.so.1"}) {
    std::filesystem::create_symlink(JoinPath(FolderName(kTestTensorFlowLibrary), name),
                                    JoinPath(folder, name));
  }
  EXPECT_OK(TensorFlowRuntime::Installed());
  EXPECT_STREQ(std::getenv("TF_CPP_MIN_LOG_LEVEL"), "2");
}

class TensorFlowModelTest : public testing::Test {
 protected:
  // A model directory with these settings and files.
  std::string Folder(std::string_view settings,
                     std::initializer_list<std::pair<std::string_view, std::string>> files) {
    EXPECT_OK(WriteFile(folder_.Path("settings.config"), settings));
    for (const auto& [name, content] : files) EXPECT_OK(WriteFile(folder_.Path(name), content));
    return folder_.Path();
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const Engines engines_{.tensorflow = []() -> Result<std::unique_ptr<GraphCore>> {
                           return std::make_unique<TfCore>(TestTensorFlowRuntime());
                         },
                         .edge_tpus = &NoEdgeTpu()};
};

TEST_F(TensorFlowModelTest, ClassifiesThroughTheGraph) {
  // Scores from the mean of each channel: white gives 0.2, 0.9 and 0.4.
  TestGraph graph;
  const TestGraph::Node means = graph.Operation(
      "Mean", "means", {graph.Placeholder("input", {1, 8, 8, 3}), graph.Constant("axes", {1, 2})});
  graph.Operation("Mul", "output", {means, graph.Constant("weights", {3}, {0.2F, 0.9F, 0.4F})});
  const std::string folder =
      Folder(R"({"KeyName": "m", "Engine": "TensorFlow", "RecognitionTask": "ImageClassification",
                 "Confidence": "0.95", "DataKind": {"Name": "m"}})",
             {{"m.pb", graph.Serialized()}, {"labels.txt", "0,cat\n1,dog\n2,bird\n"}});

  for (int round = 0; round < 2; ++round) {
    const std::unique_ptr<InferenceModel> model = MUST(InferenceModelFromPath(folder, engines_));
    const std::vector<Candidate> found = MUST(model->InferImage(Picture(255, false)));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].label, "dog");
    EXPECT_EQ(found[0].class_index, 1);
    EXPECT_NEAR(found[0].probability, 0.9, 1e-4);
    EXPECT_EQ(found[0].display_as, "Unknown");
    EXPECT_OK(model->Unload());
  }

  // Scores that are not one list of one picture.
  TestGraph flat;
  flat.Operation("Mean", "output",
                 {flat.Placeholder("input", {1, 8, 8, 3}), flat.Constant("axes", {0, 1, 2})});
  ASSERT_OK(WriteFile(JoinPath(folder, "m.pb"), flat.Serialized()));
  EXPECT_EQ(ErrorText(MUST(InferenceModelFromPath(folder, engines_))->InferImage(Picture(0, true))),
            "unexpected output shape");
}

TEST_F(TensorFlowModelTest, DecodesAYoloGridOfKnownValues) {
  // Every slot unlikely, but a cat at column 2 of row 3 and a dog at column 10 of row 10.
  std::vector<float> grid;
  for (int cell = 0; cell < 13 * 13; ++cell) grid.insert(grid.end(), {0, 0, 0, 0, -20, 0, 0});
  const auto set = [&grid](int column, int row, std::vector<float> values) {
    std::copy(values.begin(), values.end(), grid.begin() + (row * 13 + column) * 7);
  };
  set(2, 3, {0, 0, 1, 1, 5, 4, 0});
  set(10, 10, {0, 0, 0, 0, 2, 0, 3});
  TestGraph graph;
  const TestGraph::Node picture = graph.Placeholder("input", {1, 416, 416, 3});
  const TestGraph::Node nothing = graph.Operation(
      "Mul", "nothing",
      {graph.Operation("Mean", "mean", {picture, graph.Constant("axes", {0, 1, 2, 3})}),
       graph.Constant("zero", {}, {0})});
  graph.Operation("Add", "output", {graph.Constant("grid", {1, 13, 13, 7}, grid), nothing});
  const std::string folder =
      Folder(R"({"KeyName": "m", "Engine": "tensorflow",
                                        "Confidence": "0.5", "DataKind": {"Name": "m"}})",
             {{"m.pb", graph.Serialized()}, {"m.meta", R"({"classes": 2, "labels": ["cat", "dog"],
                                                   "colors": [[255, 0, 0], [0, 0, 255]],
                                                   "num": 1, "anchors": [1, 1],
                                                   "inp_size": [416, 416, 3],
                                                   "out_size": [13, 13, 7]})"}});

  const std::unique_ptr<InferenceModel> model = MUST(InferenceModelFromPath(folder, engines_));
  const std::vector<Candidate> found = MUST(model->InferImage(Picture(128, false)));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].label, "cat");
  EXPECT_NEAR(found[0].probability, 1 / (1 + std::exp(-5.0)) / (1 + std::exp(-4.0)), 1e-6);
  EXPECT_NEAR(found[0].rect.Center().x, 2.5 / 13, 1e-7);
  EXPECT_NEAR(found[0].rect.Center().y, 3.5 / 13, 1e-7);
  EXPECT_EQ(found[1].label, "dog");
  EXPECT_EQ(found[1].class_index, 1);
  EXPECT_NEAR(found[1].rect.Center().y, 10.5 / 13, 1e-7);
}

}  // namespace
}  // namespace velmor::inference

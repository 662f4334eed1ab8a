/*
 * Checks the loader against real model folders that the tests write to a temporary directory.
 * TensorFlow Lite runs real models, while a recording core takes the place of TensorFlow and notes
 * what the loader passes to it. The tests cover the choice of engine, files and model class, the
 * step that each error names, the release of a core after a failure, and files that are pipes or
 * too large. The fixture writes a single folder "m", so a test that needs a fresh one removes it
 * first.
 */
#include "devices/video/inference/component/loader.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "devices/video/inference/tflite/classifier_testing.h"
#include "devices/video/inference/tflite/models_testing.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stands in for the TensorFlow engine, whose configuration the loader drives.
class RecordingGraphCore final : public GraphCore {
 public:
  // Kept by the fixture and not by the core, so that it can be read after a failed load has
  // destroyed the core.
  struct Record {
    std::string model;
    std::string input;
    std::string output;
    std::optional<std::pair<double, double>> range;
    int unloads = 0;
  };

  explicit RecordingGraphCore(Record& record) : record_(record) {}

  // The scores peak at index 1 with 0.7, so with a confidence of 0.5 a classifier must answer the
  // label of index 1 whatever the picture is.
  Result<ModelOutput> Inference(std::string_view) override {
    // A classification's one row of scores, as the graph core gives a [1, 3] tensor.
    return ModelOutput{Tensor{.shape = {3}, .values = {0.1F, 0.7F, 0.2F}}};
  }
  Status Load(std::string model) override {
    record_.model = std::move(model);
    return {};
  }
  std::string_view Type() const override { return "tensorflow"; }
  Status Unload() override {
    ++record_.unloads;
    return {};
  }
  void SetInputOpName(std::string name) override { record_.input = std::move(name); }
  void SetOutputOpName(std::string name) override { record_.output = std::move(name); }
  Status SetInputNormalization(double min, double max) override {
    // Refuses an empty range with the same message that the tests expect from the TensorFlow Lite
    // core.
    if (min == max) return Error("min max value cannot be the same");
    record_.range.emplace(min, max);
    return {};
  }

 private:
  Record& record_;
};

// The COCO labels as "0,person" rows, which the label reader takes.
std::string CommaLabels() {
  std::string rows;
  // The test labels separate index and name with two spaces: "0  person" becomes "0,person". Lines
  // without that separator, such as an empty last line, are left out.
  for (const std::string& line : Split(MUST(ReadFile(kTestCocoLabels)), "\n")) {
    const Halves halves = Cut(line, "  ");
    if (halves.found) rows += std::string(halves.before) + "," + std::string(halves.after) + "\n";
  }
  return rows;
}

class LoaderTest : public testing::Test {
 protected:
  LoaderTest() {
    engines_ = {.tensorflow_lite = TestTfLiteCore,
                .tensorflow = [this]() -> Result<std::unique_ptr<GraphCore>> {
                  return std::make_unique<RecordingGraphCore>(graph_);
                },
                .edge_tpus = &NoEdgeTpu()};
  }

  // A model directory "m" with these settings and files.
  std::string Folder(std::string_view settings, std::initializer_list<std::string_view> files) {
    // The path is the same for each call and files from an earlier call stay, so a test that needs
    // a file to be absent must remove the folder first.
    const std::string path = JoinPath(folder_.Path(), "m");
    EXPECT_OK(MakeFolders(path));
    EXPECT_OK(WriteFile(JoinPath(path, "settings.config"), settings));
    for (std::string_view file : files) {
      const std::string target = JoinPath(path, file);
      if (file == "labels.txt") {
        EXPECT_OK(WriteFile(target, CommaLabels()));
      } else if (file.ends_with("Edge.tflite")) {
        EXPECT_OK(CopyFile(kTestEdgeSsdModel, target));
      } else if (file.ends_with(".tflite")) {
        EXPECT_OK(CopyFile(kTestSsdModel, target));
      } else {
        // Covers "m.pb", which the recording core takes as it is, and "m.meta", which is then not
        // valid metadata and makes that step fail.
        EXPECT_OK(WriteFile(target, "model bytes"));
      }
    }
    return path;
  }

  // Replaces the model directory "m".
  std::unique_ptr<InferenceModel> Reload(std::string_view settings,
                                         std::initializer_list<std::string_view> files) {
    // Without this, labels or models of the previous settings would remain beside the new ones.
    EXPECT_OK(RemoveAll(JoinPath(folder_.Path(), "m")));
    return MUST(InferenceModelFromPath(Folder(settings, files), engines_));
  }

  // The record stands before the engines whose maker refers to it, so it outlives them.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  RecordingGraphCore::Record graph_;
  Engines engines_;
};

// The confidence is written as a string here, and the category is one of the file's own, which the
// loader must keep.
constexpr std::string_view kSsd = R"({"KeyName": "m", "Engine": "TensorFlowLite", "Network": "SSD",
    "Confidence": "0.3", "DataKind": {"Id": "k", "Name": "objects", "Category": "Own"}})";

TEST_F(LoaderTest, LoadsAnSsdModelThatFindsTheCatAndThePerson) {
  auto model = MUST(InferenceModelFromPath(Folder(kSsd, {"m.tflite", "labels.txt"}), engines_));
  EXPECT_EQ(model->Name(), "m");
  EXPECT_EQ(model->DataKind().id, "k");
  EXPECT_EQ(model->DataKind().category, "Own");  // As the file gives it.

  // The same photograph as PNG and as JPEG must give the same single object, so both picture
  // formats are decoded.
  for (const std::string& picture : {Photograph("chelsea.png"), PhotographAsJpeg("chelsea.png")}) {
    const std::vector<Candidate> found = MUST(model->InferImage(picture));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "cat");
    EXPECT_EQ(found[0].class_index, 16);
    EXPECT_GT(found[0].probability, 0.85);
  }
  for (const std::string& picture :
       {Photograph("astronaut.png"), PhotographAsJpeg("astronaut.png")}) {
    const std::vector<Candidate> found = MUST(model->InferImage(picture));
    // This photograph may show more than one object, so only the first candidate is checked.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].label, "person");
    EXPECT_EQ(found[0].class_index, 0);
    EXPECT_GT(found[0].probability, 0.6);
  }
  EXPECT_OK(model->Unload());
  // The model object outlives its engine core: after an unload it answers with an error.
  EXPECT_EQ(ErrorText(model->InferImage(Photograph("chelsea.png"))), "no interpreter");
}

TEST_F(LoaderTest, RefusesWhatNoEngineRuns) {
  const struct {
    std::string_view settings;
    std::string expected;
  } cases[] = {
      {R"({"KeyName": "m", "Engine": "tesseract"})", "Tesseract model is not supported from 6.2"},
      {R"({"KeyName": "m", "Engine": "OpenVINO"})", "model file: engine OpenVINO is not supported"},
  };
  // The folders hold nothing but settings, so the expected errors also show that the engine is
  // refused before a model file is looked for.
  for (const auto& [settings, expected] : cases) {
    const auto model = InferenceModelFromPath(Folder(settings, {}), engines_);
    EXPECT_EQ(ErrorText(model), expected);
    EXPECT_TRUE(!model && model.error().Is(kErrNotSupported)) << settings;
  }
  // What follows the folder depends on how the read fails, so only the step and the path are
  // compared.
  EXPECT_THAT(ErrorText(InferenceModelFromPath(JoinPath(folder_.Path(), "none"), engines_)),
              StartsWith("get model settings at " + JoinPath(folder_.Path(), "none") + ": "));
  // KeyName becomes part of the file names, and "../m" would lead out of the model's folder.
  EXPECT_THAT(ErrorText(InferenceModelFromPath(
                  Folder(R"({"KeyName": "../m", "Engine": "TensorFlowLite"})", {}), engines_)),
              HasSubstr("invalid KeyName"));
}

TEST_F(LoaderTest, AnEngineThatTheBuildLacksFailsOnlyItsOwnLoads) {
  // Both makers are empty, but the Edge TPU runtime is still given, because the loader
  // dereferences it for either engine.
  const Engines without{.edge_tpus = &NoEdgeTpu()};
  // The model file has to exist, since it is read before the missing engine is noticed.
  EXPECT_EQ(ErrorText(InferenceModelFromPath(Folder(kSsd, {"m.tflite", "labels.txt"}), without)),
            "model file: this build has no TensorFlow Lite engine");
  EXPECT_EQ(ErrorText(InferenceModelFromPath(
                Folder(R"({"KeyName": "m", "Engine": "TensorFlow"})", {"m.pb"}), without)),
            "model file: this build has no TensorFlow engine");
}

TEST_F(LoaderTest, TakesTheEdgeCompilationOnlyWhileAnAcceleratorIsAttached) {
  // With both files present, only the attached accelerator decides which of them is loaded.
  const std::string both = Folder(kSsd, {"m.tflite", "mEdge.tflite", "labels.txt"});
  StandInEvents();
  engines_.edge_tpus = &StandInEdgeTpu();
  auto model = MUST(InferenceModelFromPath(both, engines_));
  // Only the compiled model has operations that the accelerator takes over.
  EXPECT_THAT(StandInEvents(), HasSubstr("kernel made"));
  EXPECT_OK(model->Unload());

  // The same folder now loads the plain model, which still finds the cat.
  engines_.edge_tpus = &NoEdgeTpu();
  model = MUST(InferenceModelFromPath(both, engines_));
  EXPECT_EQ(MUST(model->InferImage(Photograph("chelsea.png")))[0].label, "cat");

  // Without the plain file the compiled one is no substitute while no accelerator is attached, and
  // it is enough by itself once one is.
  ASSERT_OK(Remove(JoinPath(both, "m.tflite")));
  EXPECT_THAT(ErrorText(InferenceModelFromPath(both, engines_)), StartsWith("model file: "));
  engines_.edge_tpus = &StandInEdgeTpu();
  EXPECT_OK(InferenceModelFromPath(both, engines_));
  StandInEvents();
}

TEST_F(LoaderTest, NamesTheStepThatFailed) {
  // The cases follow the order of the steps. Each has the files that the earlier steps need, so
  // the failure falls on the step it names. In the channel case only green has an empty range,
  // from 0 to 0, which is enough to refuse the whole normalization.
  const struct {
    std::string_view settings;
    std::initializer_list<std::string_view> files;
    std::string expected;
  } cases[] = {
      {kSsd, {"labels.txt"}, "model file: "},
      {kSsd, {"m.tflite"}, "metadata file: "},
      {R"({"KeyName": "m", "Engine": "TensorFlowLite", "Network": "SSD",
          "InputNormalization": {"EnableRGB": true, "RMin": -1, "RMax": 1, "GMin": 0, "GMax": 0,
                                 "BMin": -1, "BMax": 1}})",
       {"m.tflite", "labels.txt"},
       "config model: min max value cannot be the same"},
      {R"({"KeyName": "m", "Engine": "TensorFlowLite", "Network": "SSD",
          "InputNormalization": {"Enable": true, "RangeMin": 2, "RangeMax": 2}})",
       {"m.tflite", "labels.txt"},
       "config model: min max value cannot be the same"},
      {R"({"KeyName": "m", "Engine": "TensorFlow", "InputNormalization": {"Enable": true,
          "RangeMin": 0, "RangeMax": 1, "EnableRGB": true}})",
       {"m.pb", "m.meta"},
       "config model: channel based normalization not supported for TensorFlow model"},
      {R"({"KeyName": "m", "Engine": "TensorFlow"})", {"m.pb", "m.meta"}, "metadata file: "},
  };
  for (const auto& [settings, files, expected] : cases) {
    // The folder is cleared because a labels.txt left by the first case would let the second one
    // load.
    ASSERT_OK(RemoveAll(JoinPath(folder_.Path(), "m")));
    // Reset for each case, so the count after the loop belongs to the last one alone.
    graph_ = {};
    EXPECT_THAT(ErrorText(InferenceModelFromPath(Folder(settings, files), engines_)),
                StartsWith(expected))
        << settings;
  }
  EXPECT_EQ(graph_.unloads, 1);  // The graph whose metadata failed is released at once.
}

TEST_F(LoaderTest, ReadsOnlyRegularFilesOfBoundedSize) {
  // Names no network, so the loader wants "m.meta" instead of labels.txt, and the recording core
  // accepts any model bytes before that.
  constexpr std::string_view kYolo = R"({"KeyName": "m", "Engine": "TensorFlow"})";
  const struct {
    std::string_view settings;
    std::initializer_list<std::string_view> files;
    // Left out of the files above, as the loop makes it itself, either as a pipe or as an overlong
    // file.
    std::string_view odd_file;
    bool pipe;  // Else a file of 17 MiB.
    std::string expected;
  } cases[] = {
      {kSsd, {"m.tflite"}, "labels.txt", true, "metadata file: open "},
      {kSsd, {"labels.txt"}, "m.tflite", true, "model file: open "},
      {kYolo, {"m.pb"}, "m.meta", true, "metadata file: open "},
      {kSsd, {"m.tflite"}, "labels.txt", false, "metadata file: read "},
      {kYolo, {"m.pb"}, "m.meta", false, "metadata file: read "},
  };
  for (const auto& [settings, files, odd_file, pipe, expected] : cases) {
    ASSERT_OK(RemoveAll(JoinPath(folder_.Path(), "m")));
    const std::string folder = Folder(settings, files);
    const std::string odd = JoinPath(folder, odd_file);
    if (pipe) {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    } else {
      // Starts with a valid label row and is then extended with zero bytes to 17 MiB, well over
      // the 4 MiB that a label or metadata file may have, so it is refused for its size.
      ASSERT_OK(WriteFile(odd, "0,person\n"));
      ASSERT_EQ(::truncate(odd.c_str(), 17 << 20), 0);
    }
    // A pipe that nobody writes would hold the load, and with it every inference, for good.
    auto loaded =
        std::async(std::launch::async, [&] { return InferenceModelFromPath(folder, engines_); });
    // After the failure is noted, opening and closing the write end lets a reader that waits for a
    // writer go on. Otherwise get() below would wait for good and the test would hang instead of
    // failing.
    if (loaded.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << odd_file << " held the load";
      ::close(::open(odd.c_str(), O_WRONLY | O_NONBLOCK));
    }
    const Result<std::unique_ptr<InferenceModel>> model = loaded.get();
    // One check serves both kinds of file. The expected prefix below tells them apart: a pipe is
    // refused when it is opened, a large file when it is read.
    EXPECT_TRUE(!model && (model.error().Is(kErrNotRegularFile) || model.error().Is(kErrTooLarge)))
        << odd_file << ": " << ErrorText(model);
    EXPECT_THAT(ErrorText(model), StartsWith(expected)) << odd_file;
  }
}

TEST_F(LoaderTest, ChoosesTheModelByEngineTaskAndNetwork) {
  // The engine is in lower case here and in mixed case further down, and both must reach the same
  // engine.
  auto model = Reload(
      R"({"KeyName": "m", "Engine": "tensorflow", "RecognitionTask": "ImageClassification",
          "Confidence": "0.5", "TFOptions": {"InputOperation": "in", "OutputOperation": "out"},
          "InputNormalization": {"Enable": true, "RangeMin": -1, "RangeMax": 1}})",
      {"m.pb", "labels.txt"});
  // The bytes that Folder wrote for "m.pb" arrive unchanged, which shows that the loader hands
  // over contents and not a path.
  EXPECT_EQ(graph_.model, "model bytes");
  EXPECT_EQ(graph_.input, "in");
  EXPECT_EQ(graph_.output, "out");
  EXPECT_EQ(graph_.range, std::make_pair(-1.0, 1.0));
  // The recorded scores 0.1, 0.7 and 0.2 leave index 1 as the best and above 0.5, and that index
  // is "bicycle" in the test labels.
  const std::vector<Candidate> classified = MUST(model->InferImage("picture"));
  ASSERT_EQ(classified.size(), 1u);
  EXPECT_EQ(classified[0].label, "bicycle");
  EXPECT_EQ(classified[0].class_index, 1);

  // Another letter case of the task makes an object detector with labels, which no decoder
  // takes.
  model = Reload(
      R"({"KeyName": "m", "Engine": "TensorFlow", "RecognitionTask": "imageclassification"})",
      {"m.pb", "labels.txt"});
  // The load succeeds and the core runs. The refusal comes only when the detector finds
  // classification labels where it needs SSD or YOLO metadata.
  const auto refused = model->InferImage("picture");
  EXPECT_EQ(ErrorText(refused), "ImageClassification network is not supported");
  EXPECT_TRUE(refused.error().Is(kErrNotSupported));

  // A TensorFlow Lite classifier reads the one output that it must have.
  model = Reload(
      R"({"KeyName": "m", "Engine": "tensorflowlite", "RecognitionTask": "ImageClassification"})",
      {"m.tflite", "labels.txt"});
  // Folder copies the SSD model for "m.tflite", and its outputs are not the single one that a
  // classifier needs.
  EXPECT_EQ(ErrorText(model->InferImage(Photograph("chelsea.png"))),
            "ImageClassification should have 1 output tensor(s)");

  // A quantised one with a single output classifies the picture.
  ASSERT_OK(RemoveAll(JoinPath(folder_.Path(), "m")));
  const std::string classifier = Folder(
      R"({"KeyName": "m", "Engine": "TensorFlowLite", "RecognitionTask": "ImageClassification",
          "Confidence": "0.5"})",
      {});
  ASSERT_OK(WriteFile(JoinPath(classifier, "m.tflite"), TestClassifierModel()));
  // The labels need not start at 0: this file names index 3 alone.
  ASSERT_OK(WriteFile(JoinPath(classifier, "labels.txt"), "3,white\n"));
  model = MUST(InferenceModelFromPath(classifier, engines_));
  const std::vector<Candidate> white = MUST(model->InferImage(TestClassifierPicture()));
  ASSERT_EQ(white.size(), 1u);
  EXPECT_EQ(white[0].label, "white");  // The first of the three full channels.
  EXPECT_EQ(white[0].probability, 1);

  // A YOLO model on TensorFlow Lite loads, with its metadata, and cannot decode the outputs.
  ASSERT_OK(RemoveAll(JoinPath(folder_.Path(), "m")));
  // Neither task nor network is given, which makes it a YOLO model. The metadata is written
  // separately, since the helper would fill "m.meta" with bytes that do not parse.
  const std::string yolo = Folder(R"({"KeyName": "m", "Engine": "TensorFlowLite"})", {"m.tflite"});
  ASSERT_OK(WriteFile(JoinPath(yolo, "m.meta"), R"({"classes": 1, "labels": ["cat"],
      "colors": [[0, 255, 0]], "num": 1, "anchors": [1, 1], "inp_size": [300, 300, 3],
      "out_size": [10, 10, 6]})"));
  model = MUST(InferenceModelFromPath(yolo, engines_));
  // The metadata describes a 10 by 10 by 6 output, which the SSD model does not give. Nothing
  // compares the two at load, so the mismatch shows at the first inference.
  EXPECT_EQ(ErrorText(model->InferImage(Photograph("chelsea.png"))),
            "unexpected YOLO output shape");
}

}  // namespace
}  // namespace velmor::inference

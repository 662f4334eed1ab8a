/*
 * Exercises loading, inference, activity times and unloading of named models through the
 * component. Most tests use a fixture whose loader builds fake models, and the switches the test
 * holds for each folder make those models fail and count their unloads. A test clock that moves
 * only when a test advances it makes the activity times exact. The last tests run a real SSD model
 * on TensorFlow Lite instead, to show that a reload gives the same result and that the installed
 * library is found.
 */
#include "devices/video/inference/component/inference_component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/clock_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "devices/video/inference/tflite/models_testing.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A model whose inferences and unloads fail on demand.
class FakeModel final : public InferenceModel {
 public:
  // The test owns the switches and the model only refers to them, so a test can make an already
  // loaded model fail and can still read the unload count once the model is gone.
  struct Switches {
    bool fail_inference = false;
    bool fail_unload = false;
    int unloads = 0;
  };

  FakeModel(std::string name, Switches& switches) : switches_(switches) {
    // This must run before the name is moved from on the next line. A folder "b" gives the kind id
    // "kind-b".
    kind_.id = "kind-" + name;
    name_ = std::move(name);
  }

  const devices::DataKind& DataKind() const override { return kind_; }
  // The picture comes back as the label, so a test can tell that its own bytes reached the model:
  // "picture" in gives a candidate labelled "picture".
  Result<std::vector<Candidate>> InferImage(std::string_view picture) override {
    if (switches_.fail_inference) return Error("inference failed");
    return std::vector{Candidate{.label = std::string(picture)}};
  }
  const std::string& Name() const override { return name_; }
  Status Unload() override {
    // Counted before the failure is decided, so a refused unload counts as well.
    ++switches_.unloads;
    if (switches_.fail_unload) return Error("busy");
    return {};
  }

 private:
  // Refers to an entry of the fixture's std::map, whose entries stay in place when others are
  // added.
  Switches& switches_;
  std::string name_;
  devices::DataKind kind_;
};

class InferenceComponentTest : public testing::Test {
 protected:
  // Loads a fake model named after the folder; the folder "broken" fails.
  InferenceComponent component_{
      [this](std::string_view folder) -> Result<std::unique_ptr<InferenceModel>> {
        // Counted before the folder is looked at, so a failed attempt is a load too.
        ++loads_;
        if (folder == "broken") return Error("no settings");
        // The switches are keyed by folder, not by model name. The first access creates an entry
        // with no failures, so a test sets only what it needs.
        return std::make_unique<FakeModel>(std::string(folder), switches_[std::string(folder)]);
      },
      clock_};
  TestClock clock_;
  std::map<std::string, FakeModel::Switches> switches_;
  int loads_ = 0;
};

// A request whose client left while it waited for the inferences before it runs nothing, and one
// whose client leaves during its model's load leaves the model loaded for the next.
TEST_F(InferenceComponentTest, LoadsAndRunsNothingForAContextThatHasEnded) {
  // Cancelled before the call, so the component has to notice it before it asks the loader for
  // anything.
  const CancelableContext left = Context().WithCancel();
  left.Cancel();
  const auto folder = [](std::string_view name) {
    return [name]() -> Result<std::string> { return std::string(name); };
  };
  EXPECT_TRUE(component_.LoadAndInferImage(left, "a", folder("a"), "picture").Is(kErrCanceled));
  EXPECT_EQ(loads_, 0);

  const CancelableContext leaving = Context().WithCancel();
  // The component asks for the folder only as part of a load, so cancelling here ends the context
  // after the load has begun.
  const auto cancelled_in_load = [&]() -> Result<std::string> {
    leaving.Cancel();
    return std::string("a");
  };
  EXPECT_TRUE(
      component_.LoadAndInferImage(leaving, "a", cancelled_in_load, "picture").Is(kErrCanceled));
  EXPECT_TRUE(component_.IsModelLoaded("a"));
  // The folder "elsewhere" must not be loaded, since "a" is already there. The count of one below
  // covers the load by the cancelled request and would be two if this call had loaded again.
  EXPECT_THAT(
      MUST(component_.LoadAndInferImage(Context(), "a", folder("elsewhere"), "picture")).candidates,
      ElementsAre(Candidate{.label = "picture"}));
  EXPECT_EQ(loads_, 1);
}

TEST_F(InferenceComponentTest, LoadsOnceAndCountsEveryUseAsActivity) {
  // An inference never loads a model by itself, and a failed one leaves no activity time for the
  // unknown name.
  EXPECT_EQ(ErrorText(component_.InferImage("a", "picture")), "model not loaded");
  EXPECT_EQ(component_.GetLoadedModelLastActivity("a"), std::nullopt);

  ASSERT_OK(component_.LoadModel("a", "a"));
  // The clock has not moved since the load, so this is the exact activity time that the load must
  // have recorded.
  const Duration loaded = clock_.Elapsed();
  clock_.Advance(1min);
  ASSERT_OK(component_.LoadModel("elsewhere", "a"));  // Already loaded, from any folder.
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(component_.GetLoadedModelLastActivity("a"), loaded + 1min);

  clock_.Advance(1min);
  const InferenceResult result = MUST(component_.InferImage("a", "picture"));
  EXPECT_EQ(result.model_name, "a");
  EXPECT_THAT(result.candidates, ElementsAre(Candidate{.label = "picture"}));
  EXPECT_EQ(component_.GetLoadedModelLastActivity("a"), loaded + 2min);

  // Takes effect on the model loaded above, which reads the switch at each inference.
  switches_["a"].fail_inference = true;
  clock_.Advance(1min);
  EXPECT_EQ(ErrorText(component_.InferImage("a", "picture")), "inference failed");
  // The clock now stands at three minutes after the load, but the failed inference did not count
  // as activity, so the time of the last successful one remains.
  EXPECT_EQ(component_.GetLoadedModelLastActivity("a"), loaded + 2min);

  // Folder and model name differ here: the loader fails on the folder "broken", and the name "b"
  // must leave neither a model nor an activity time behind.
  EXPECT_EQ(ErrorText(component_.LoadModel("broken", "b")), "unable to load model: no settings");
  EXPECT_FALSE(component_.IsModelLoaded("b"));
  EXPECT_EQ(component_.GetLoadedModelLastActivity("b"), std::nullopt);
}

TEST_F(InferenceComponentTest, UnloadsByNameAndAll) {
  ASSERT_OK(component_.LoadModel("a", "a"));
  ASSERT_OK(component_.LoadModel("b", "b"));
  ASSERT_OK(component_.LoadModel("c", "c"));
  EXPECT_THAT(component_.LoadedModels(), UnorderedElementsAre("a", "b", "c"));
  EXPECT_EQ(component_.LoadedModelDataKinds().at("b").id, "kind-b");

  // Unloading a name that is not loaded succeeds, so a caller need not check first.
  EXPECT_OK(component_.UnloadModel("unknown"));
  // A model that refuses to unload stays loaded and keeps its activity time, so the unload can be
  // tried again.
  switches_["a"].fail_unload = true;
  EXPECT_EQ(ErrorText(component_.UnloadModel("a")), "unable to unload model: busy");
  EXPECT_TRUE(component_.IsModelLoaded("a"));
  EXPECT_NE(component_.GetLoadedModelLastActivity("a"), std::nullopt);

  EXPECT_OK(component_.UnloadModel("b"));
  EXPECT_FALSE(component_.IsModelLoaded("b"));
  EXPECT_EQ(component_.GetLoadedModelLastActivity("b"), std::nullopt);

  // "a" still refuses, and "c" must be unloaded all the same: one failure does not stop the rest,
  // whichever comes first.
  component_.UnloadAllModels();
  EXPECT_THAT(component_.LoadedModels(), ElementsAre("a"));
  EXPECT_EQ(switches_["c"].unloads, 1);
  EXPECT_EQ(component_.GetLoadedModelLastActivity("c"), std::nullopt);
}

TEST(InferenceComponentWithEnginesTest, FindsTheSameAfterAReload) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string model = JoinPath(folder.Path(), "objects");
  ASSERT_OK(WriteTestSsdModelFolder(model));
  // Declared before the component because the loader below holds it by reference. The TensorFlow
  // maker stays empty, as the SSD model needs only TensorFlow Lite.
  const Engines engines{.tensorflow_lite = TestTfLiteCore, .edge_tpus = &NoEdgeTpu()};
  InferenceComponent component(
      [&engines](std::string_view path) { return InferenceModelFromPath(path, engines); },
      Clock::System());

  std::vector<Candidate> first;
  // The unload at the end of each round makes the second LoadModel build a new model rather than
  // keep the first. The first round stores its candidates and the second is compared with them.
  for (int round = 0; round < 2; ++round) {
    ASSERT_OK(component.LoadModel(model, "objects"));
    const InferenceResult result = MUST(component.InferImage("objects", Photograph("chelsea.png")));
    ASSERT_EQ(result.candidates.size(), 1u);
    EXPECT_EQ(result.candidates[0].label, "cat");
    if (round == 0) first = result.candidates;
    EXPECT_EQ(result.candidates, first);
    ASSERT_OK(component.UnloadModel("objects"));
  }
}

TEST(InferenceComponentWithEnginesTest, RunsOnTheLibraryInstalledForTheVideoManager) {
  const installation::TestInstallation installation;
  // The library is linked into the temporary installation before the component loads a model,
  // because the component below is given no engines and has to find the library there itself.
  const std::string libraries = JoinPath(installation.Root(), "usr/local/lib/loomix/pellory");
  ASSERT_OK(MakeFolders(libraries));
  std::filesystem::create_symlink(kTestTfLiteLibrary,
                                  JoinPath(libraries, "libtensorflowlite_c.so"));
  const std::string model = JoinPath(installation.Root(), "objects");
  ASSERT_OK(WriteTestSsdModelFolder(model));

  InferenceComponent component;
  ASSERT_OK(component.LoadModel(model, "objects"));
  const InferenceResult result = MUST(component.InferImage("objects", Photograph("chelsea.png")));
  ASSERT_EQ(result.candidates.size(), 1u);
  EXPECT_EQ(result.candidates[0].label, "cat");
}

}  // namespace
}  // namespace velmor::inference

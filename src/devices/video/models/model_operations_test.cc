/*
 * Runs the model operations against a real model folder and a real inference component, with fake
 * models in place of loaded files. Time is a test clock that moves when a test says so, which
 * makes the idle limit exact to the second. The fixture wires both the inference component and the
 * operations to that clock, so last uses and the idle check are on the same scale. One test adds a
 * second thread to let an inference meet the idle check.
 */
#include "devices/video/models/model_operations.h"

#include <gmock/gmock.h>

#include <atomic>
#include <latch>
#include <thread>

#include "base/clock_testing.h"
#include "base/file.h"
#include "base/processor_bound.h"
#include "devices/video/media/snapshot.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using ::testing::UnorderedElementsAre;

// A model whose data kind is "kind-" and its folder's name, except for "free", which has none.
class FakeModel final : public inference::InferenceModel {
 public:
  explicit FakeModel(std::string name) : name_(std::move(name)) {
    // Without an id, links to cameras cannot be counted, and UnloadInactiveModels() passes such a
    // model over.
    if (name_ != "free") kind_.id = "kind-" + name_;
  }
  const devices::DataKind& DataKind() const override { return kind_; }
  // Finds nothing, but a call still counts as a use of the model, which is what the idle tests
  // need.
  Result<std::vector<inference::Candidate>> InferImage(std::string_view /*picture*/) override {
    return std::vector<inference::Candidate>();
  }
  const std::string& Name() const override { return name_; }
  // Unloading succeeds here, so a model that is still loaded was kept by a rule and not by a
  // failure.
  Status Unload() override { return {}; }

 private:
  std::string name_;
  devices::DataKind kind_;
};

class ModelOperationsTest : public testing::Test {
 protected:
  // The order of the members matters: each is built from those above it, and `operations_`, which
  // refers to nearly all of them, is destroyed first.
  TestClock clock_;
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  inference::ModelComponent models_{folder_.Path()};
  inference::InferenceComponent inference_{
      [](std::string_view folder) -> Result<std::unique_ptr<inference::InferenceModel>> {
        // The folder given to LoadModel() becomes the model's name, so the tests pass the name
        // twice and need no files.
        return std::make_unique<FakeModel>(std::string(folder));
      },
      clock_};
  devices::LinkCounts links_;
  // No runtime lies at this path, so the list of accelerators is empty whatever is attached to the
  // machine.
  const inference::EdgeTpuRuntime edge_tpus_ = inference::EdgeTpuRuntime::Open("/nonexistent");
  ModelOperations operations_{models_, inference_, links_, edge_tpus_, clock_};
};

TEST_F(ModelOperationsTest, IdleModelsGoUnlessABindingNeedsThem) {
  // One model for each outcome: "idle" goes first, "busy" goes later because of its use, "bound"
  // is held by a camera, and "free" has no kind id.
  for (const std::string_view name : {"idle", "bound", "free", "busy"}) {
    ASSERT_OK(inference_.LoadModel(name, name));
  }
  // Gives the kind of "bound" one linked camera, so its count is above zero.
  links_.VirtualDeviceEnabled({.device_id = "cam", .kind_id = "kind-bound"});
  clock_.Advance(4min);
  // "busy" is used at minute 4; the others were last used when they were loaded, at 0.
  ASSERT_OK(inference_.InferImage("busy", ""));

  clock_.Advance(1min);
  operations_.UnloadInactiveModels();
  EXPECT_EQ(inference_.LoadedModels().size(), 4);  // Exactly five minutes is not over the limit.

  // At 5 min 1 s "idle" is over the limit, while "busy" has rested for just 1 min 1 s.
  clock_.Advance(1s);
  operations_.UnloadInactiveModels();
  EXPECT_THAT(inference_.LoadedModels(), UnorderedElementsAre("bound", "free", "busy"));

  // At 10 min 1 s the last use of "busy" is 6 min 1 s back, so it goes too. The other two stay,
  // however long they rest.
  clock_.Advance(5min);
  operations_.UnloadInactiveModels();
  EXPECT_THAT(inference_.LoadedModels(), UnorderedElementsAre("bound", "free"));
}

// An inference that lands while the schedule looks at an idle model, and no time passes, keeps the
// model: only one whose last use lies more than the limit back is unloaded.
TEST_F(ModelOperationsTest, AnInferenceBesideTheIdleCheckKeepsItsModel) {
  int unloaded_after_use = 0;
  // Which thread comes first is up to chance, so many rounds are needed to meet the narrow moment
  // between the look and the unload.
  for (int round = 0; round < 3000; ++round) {
    ASSERT_OK(inference_.LoadModel("idle", "idle"));
    // The model is over the limit before the threads start, so the idle check may take it unless a
    // use comes first.
    clock_.Advance(kModelIdleLimit + 1s);
    // Lets both threads go together, which makes them likely to overlap.
    std::latch start(2);
    std::atomic<bool> checked = false;
    // A plain int is enough: the other thread writes it, and it is read after join().
    int uses = 0;
    std::thread user([&] {
      start.arrive_and_wait();
      while (!checked && inference_.InferImage("idle", "")) ++uses;
    });
    start.arrive_and_wait();
    operations_.UnloadInactiveModels();
    // Ends the loop of the other thread when the model was kept; when it was unloaded, the failing
    // inference ends it.
    checked = true;
    user.join();
    // A use that succeeded set the last use to the present, and the clock stands still, so the
    // model must still be there. If the unload came first, no inference succeeds and `uses` stays
    // 0.
    if (uses > 0 && !inference_.IsModelLoaded("idle")) ++unloaded_after_use;
  }
  EXPECT_EQ(unloaded_after_use, 0);
}

TEST_F(ModelOperationsTest, IdlenessIsTheTimeThatPassedWhateverTheWallClockSays) {
  ASSERT_OK(inference_.LoadModel("idle", "idle"));
  // A hub that learns the date after it boots sets its clock by days, and no time passes.
  clock_.Set(clock_.Now() + 30 * 24h);
  operations_.UnloadInactiveModels();
  EXPECT_THAT(inference_.LoadedModels(), UnorderedElementsAre("idle"));

  // The wall clock now lies 30 days before the start, yet the 5 min 1 s that really pass are
  // enough to unload the model.
  clock_.Set(clock_.Now() - 60 * 24h);
  clock_.Advance(kModelIdleLimit + 1s);
  operations_.UnloadInactiveModels();
  EXPECT_TRUE(inference_.LoadedModels().empty());
}

TEST_F(ModelOperationsTest, AnUpdateUnloadsItsModelOrAll) {
  ASSERT_OK(inference_.LoadModel("a", "a"));
  ASSERT_OK(inference_.LoadModel("b", "b"));
  // "c" was not loaded, and its update must leave the other two alone.
  operations_.ModelDidReceiveUpdate("c");
  operations_.ModelDidReceiveUpdate("a");
  EXPECT_THAT(inference_.LoadedModels(), UnorderedElementsAre("b"));
  operations_.ModelDidReceiveUpdate("");
  EXPECT_TRUE(inference_.LoadedModels().empty());
}

TEST_F(ModelOperationsTest, KnowsTheInstalledModels) {
  ASSERT_OK(MakeFolder(folder_.Path("ssd")));
  // The settings file gives the model its output format and the data kind "k" that is looked for
  // below.
  ASSERT_OK(WriteFile(folder_.Path("ssd/settings.config"),
                      R"({"OutputFormat": "json", "DataKind": {"Id": "k", "Name": "ssd"}})"));
  EXPECT_TRUE(MUST(operations_.IsModelDeployed("ssd")));
  EXPECT_FALSE(MUST(operations_.IsModelDeployed("SSD")));
  EXPECT_EQ(MUST(operations_.ModelDataKinds()).at(0).id, "k");
  // The path is given even though no such model is installed.
  EXPECT_EQ(MUST(operations_.ModelDirectory("gone")), folder_.Path("gone"));
  // This name would lead out of the model folder, so it is refused.
  EXPECT_FALSE(operations_.ModelDirectory("../x"));
  EXPECT_EQ(MUST(operations_.ModelProperty("ssd")).output_format, "json");
  EXPECT_TRUE(operations_.GetEdgeTpus().empty());
  const std::vector<devices::DataKind> kinds = operations_.DataKindsSupported();
  // The camera kind comes first, then the one of "ssd".
  ASSERT_EQ(kinds.size(), 2);
  EXPECT_EQ(kinds[0].id, "0ecec584-754b-4cfb-8ce9-15b4fb8f6bc3");
  EXPECT_EQ(kinds[1].id, "k");

  const inference::ModelComponent missing(folder_.Path("missing"));
  const ModelOperations without_folder(missing, inference_, links_, edge_tpus_, clock_);
  // This looks at the result and not at the bool in it: a folder that cannot be read is a failure,
  // not a "no".
  EXPECT_FALSE(without_folder.IsModelDeployed("ssd"));
  // The capture starts here, so the single line counted below comes from DataKindsSupported().
  const log::CapturedLog log;
  EXPECT_EQ(without_folder.DataKindsSupported().size(), 1);
  // The line ends in a line feed of its own, as the manager has always written it.
  ASSERT_EQ(log.Lines().size(), 1);
  EXPECT_TRUE(log.Lines()[0].starts_with("ERROR Error occured during retrieval of datakinds"));
  EXPECT_TRUE(log.Lines()[0].ends_with("\n"));
}

TEST_F(ModelOperationsTest, DrawsOnAPictureInItsOwnFormat) {
  image::Image picture({40, 30});
  const std::string png = MUST(EncodePng(picture));
  const std::string drawn = MUST(operations_.DrawInferenceResult(
      Context(), {{.rect = {{0.1, 0.1}, {0.9, 0.9}}, .label = "a", .probability = 1}}, png));
  EXPECT_TRUE(drawn.starts_with("\x89PNG"));
  // The same picture without candidates takes the same way through decoding and encoding, so the
  // difference can come from the drawn frame alone.
  EXPECT_NE(drawn, MUST(operations_.DrawInferenceResult(Context(), {}, png)));

  EXPECT_FALSE(operations_.DrawInferenceResult(Context(), {}, "not a picture"));
}

// A client posts the list to draw, so a request's processor bound must be able to end it.
TEST_F(ModelOperationsTest, DrawingEndsOnceTheRequestsProcessorTimeIsSpent) {
  const std::string png = MUST(EncodePng(image::Image({400, 300})));
  // 5000 frames around the whole picture are meant to take far more processor time than the 20 ms
  // allowed, so the list has to end early.
  const std::vector<inference::Candidate> candidates(
      5000, {.rect = {{0, 0}, {1, 1}}, .label = "a", .probability = 1});
  const CancelableContext request = Context().WithCancel();
  const ProcessorBound bound(20ms);
  const Result<std::string> drawn = operations_.DrawInferenceResult(request, candidates, png);
  // The error is checked by kind, for a picture that failed to decode would give no result either.
  EXPECT_TRUE(drawn.Is(kErrProcessorTimeExceeded)) << ErrorText(drawn);
}

}  // namespace
}  // namespace velmor::video

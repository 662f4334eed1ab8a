/*
 * Checks how results become values and how a picture travels through DataProcessor, with
 * WordsModel acting as the models, FakeModels as their source and Collected as the receiver. A
 * test links kinds with Bind, sends a picture with Take or OnNotify, and then looks at the
 * collected values, the files in a temporary folder and the log. FakeModels::settings ties the
 * parts together: its key is the model's name, its folder and, after "kind-", the id to bind. The
 * age of the kept list is tested by advancing a TestClock, without waiting.
 */
#include "devices/video/processing/data_processor.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/clock_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/processor_bound.h"
#include "devices/video/processing/camera_data_kind.h"
#include "platform/log/log_testing.h"
#include "platform/rest/body_bounds.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::video {
namespace {

using inference::Candidate;
using inference::InferenceProperty;
using inference::InferenceResult;

const std::string kCamera(kCameraDataKindId);

// Finds one candidate for each word of the model's name, at the picture's centre.
class WordsModel final : public inference::InferenceModel {
 public:
  explicit WordsModel(std::string name) : name_(std::move(name)) {}

  const devices::DataKind& DataKind() const override { return kind_; }
  // The name picks the behaviour: "empty" finds nothing, "spinning" works until stopped, and any
  // other name becomes the label of one candidate with probability 0.5. On a picture of 64 by 48
  // its box runs from pixel 16, 12 to 32, 36.
  Result<std::vector<Candidate>> InferImage(std::string_view /*picture*/) override {
    if (name_ == "empty") return std::vector<Candidate>();
    if (name_ == "spinning") {
      // Works, as a decoder of a model that gives a flood of boxes does, until its bound is spent.
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        // TRY leaves with the bound's error as soon as the check fails; the 20 seconds only keep
        // the test from hanging if it never does.
        TRY(ProcessorBound::CheckCurrent());
      }
    }
    return std::vector{Candidate{
        .rect = {{0.25, 0.25}, {0.5, 0.75}}, .label = name_, .class_index = 3, .probability = 0.5}};
  }
  const std::string& Name() const override { return name_; }
  Status Unload() override { return {}; }

 private:
  std::string name_;
  devices::DataKind kind_;
};

class FakeModels final : public ModelSource {
 public:
  Result<bool> IsModelDeployed(std::string_view name) const override {
    return settings.contains(name);
  }
  Result<std::vector<devices::DataKind>> ModelDataKinds() const override {
    ++fetches;
    std::vector<devices::DataKind> kinds;
    for (const auto& [name, property] : settings) kinds.push_back(property.data_kind);
    // A kind without settings, so IsModelDeployed says no to it: a test that binds kind-missing
    // sees one model fail beside the others.
    kinds.push_back({.id = "kind-missing", .name = "missing"});
    return kinds;
  }
  Result<std::string> ModelDirectory(std::string_view name) const override {
    // The name doubles as the folder, and the fixture's loader passes the folder to WordsModel as
    // its name, so a loaded model knows which one it is.
    return std::string(name);
  }
  Result<InferenceProperty> ModelProperty(std::string_view name) const override {
    const auto found = settings.find(name);
    if (found == settings.end()) return kErrNotFound;
    return found->second;
  }

  std::map<std::string, InferenceProperty, std::less<>> settings;
  mutable int fetches = 0;
};

class Collected final : public ProcessedDataHandler {
 public:
  void OnProcessedDataReady(const devices::ProcessedData& value) override {
    values.push_back(value);
  }
  std::vector<devices::ProcessedData> values;
};

InferenceProperty Settings(std::string name, std::string format, std::string method = "") {
  InferenceProperty property;
  property.output_format = std::move(format);
  property.method = std::move(method);
  // Infer runs the model by data_kind.name and checks links by data_kind.id, so the name must
  // match the key in FakeModels::settings and the id what Bind is given.
  property.data_kind = {.id = "kind-" + name, .name = name};
  return property;
}

std::string Picture() {
  image::Image picture({64, 48});
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) picture.Set(x, y, {200, 100, 50});
  }
  return MUST(EncodeJpeg(picture));
}

TEST(ResultValueTest, FollowsTheOutputFormatAndMethod) {
  // Person and car tie at 0.8, so "name" must give the earlier one, person. The car's display_as
  // must not show in the lists, which use the label. The second person separates "list" from
  // "listdistinct" and makes the count 2.
  const InferenceResult result = {
      .model_name = "m",
      .candidates = {{.rect = {{0.5, 0.5}, {0.75, 1}}, .label = "person", .probability = 0.8},
                     {.label = "car", .display_as = "Car", .probability = 0.8},
                     {.label = "person", .probability = 0.1}},
      .image_width = 640,
      .image_height = 480,
      .save_path = "/media/p.jpg"};
  InferenceProperty groupby = Settings("m", "json", "groupby");
  InferenceProperty detections = Settings("m", "json", "listdistinct");
  detections.include_detection_values = true;
  const struct {
    InferenceProperty settings;
    std::string_view expected;  // As JSON.
  } cases[] = {
      {Settings("m", "json", "list"),
       R"({"filepath":"/media/p.jpg","list":["person","car","person"]})"},
      {Settings("m", "json", "count"),
       R"({"car_count":"1","filepath":"/media/p.jpg","person_count":"2"})"},
      {groupby, R"({"count":"3","filepath":"/media/p.jpg"})"},
      {Settings("m", "json", "other"), R"({"filepath":"/media/p.jpg"})"},
      {Settings("m", "name"), R"("person")"},
      {Settings("m", "value"), "3"},
      {Settings("m", ""), "null"},
  };
  for (const auto& [settings, expected] : cases) {
    EXPECT_EQ(MUST(json::Encode(ResultValue(result, settings))), expected)
        << settings.output_format << " " << settings.method;
  }
  groupby.key_name = "people";
  EXPECT_EQ(MUST(json::Encode(ResultValue({.candidates = {{}}}, groupby))), R"({"people":"1"})");
  // A probability that is not above 0 gives the empty text, not the label.
  EXPECT_EQ(ResultValue({.candidates = {{.label = "a"}}}, Settings("m", "name")), Value(""));

  const Value sized = ResultValue(result, detections);
  EXPECT_EQ(MUST(json::Encode(sized["list"])), R"(["person","car"])");
  // 0.5 and 0.75 of 640 are 320 and 480, 0.5 and 1 of 480 are 240 and 480, and 0.8 becomes a
  // confidence of 80.
  EXPECT_EQ(MUST(json::Encode(sized["detections"].At(0))),
            R"({"bottomRightX":480,"bottomRightY":480,"class":0,"confidence":80,)"
            R"("label":"person","topLeftX":320,"topLeftY":240})");
  InferenceResult unsized = result;
  unsized.image_width = 0;
  EXPECT_EQ(ResultValue(unsized, detections)["detections"].At(0)["topLeftX"], Value(0.5));

  // A broken model's corners are clamped as the drawn frames are, never left undefined.
  InferenceResult broken = result;
  // NAN gives 0, and 2.0 of 480 gives 960: the clamp lies at 268435456 either way from 0, not at
  // the picture's edge.
  broken.candidates = {{.rect = {{1e30, -1e30}, {NAN, 2.0}}, .label = "x"}};
  EXPECT_EQ(MUST(json::Encode(ResultValue(broken, detections)["detections"].At(0))),
            R"({"bottomRightX":0,"bottomRightY":960,"class":0,"confidence":0,)"
            R"("label":"x","topLeftX":268435456,"topLeftY":-268435456})");
}

class DataProcessorTest : public testing::Test {
 protected:
  // One model for each output format. The processor was built before this runs, which works
  // because it asks for the models only when a picture or a call comes.
  DataProcessorTest() {
    models_.settings.emplace("dogs", Settings("dogs", "json", "list"));
    models_.settings.emplace("cats", Settings("cats", "name"));
    models_.settings.emplace("empty", Settings("empty", "value"));
  }

  void Bind(const std::string& kind_id) {
    links_.VirtualDeviceEnabled({.device_id = "cam", .kind_id = kind_id});
  }

  std::vector<devices::ProcessedData> Take(bool store, bool draw = true) {
    processor_.OnNotify({.device_id = "cam",
                         .payload = {.store_image = store,
                                     .draw_bb = draw,
                                     .snapshot = {
                                         .bytes = picture_,
                                     }}});
    // Empties the collection as well, so each Take returns the values of its own picture alone.
    return std::exchange(collected_.values, {});
  }

  std::vector<std::string> SavedFiles() {
    std::vector<std::string> names;
    if (!std::filesystem::exists(media_.Path())) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(media_.Path())) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  log::CapturedLog log_;
  TestClock clock_;
  TemporaryFolder media_ = MUST(TemporaryFolder::Create());
  const std::string picture_ = Picture();
  devices::LinkCounts links_;
  inference::InferenceComponent inference_{
      [](std::string_view folder) -> Result<std::unique_ptr<inference::InferenceModel>> {
        return std::make_unique<WordsModel>(std::string(folder));
      },
      clock_};
  FakeModels models_;
  Collected collected_;
  MediaSettings media_settings_{.dir = media_.Path()};
  // Declared last, since it refers to members above: they are built before it and destroyed after
  // it.
  DataProcessor processor_{links_, inference_, models_, collected_, media_settings_, clock_};
};

TEST_F(DataProcessorTest, ACameraKindReadingCarriesTheSavedPicture) {
  EXPECT_TRUE(Take(true).empty());  // Nothing is bound yet.
  Bind(kCamera);

  const std::vector<devices::ProcessedData> values = Take(true);
  ASSERT_EQ(values.size(), 1);
  EXPECT_EQ(values[0].kind_id, kCamera);
  const std::string path = *values[0].data.IfText();
  EXPECT_TRUE(path.starts_with(JoinPath(media_.Path(), "cam") + "/"));
  EXPECT_TRUE(path.ends_with("camautomated.jpg"));
  EXPECT_TRUE(std::filesystem::exists(path));

  EXPECT_TRUE(Take(false).empty());
  // The first Take had no link and the third asked for no storing, so only the second left a file.
  EXPECT_EQ(SavedFiles().size(), 1);
}

TEST_F(DataProcessorTest, OnePictureShowsTheBoxesOfEveryModel) {
  Bind(kCamera);
  Bind("kind-dogs");
  Bind("kind-cats");
  // Linked but not deployed: it adds a line to the log and no value, so four bound kinds give
  // three values.
  Bind("kind-missing");

  const std::vector<devices::ProcessedData> values = Take(true);
  ASSERT_EQ(values.size(), 3);
  EXPECT_EQ(values[0].kind_id, kCamera);
  const std::string path = *values[0].data.IfText();
  std::map<std::string, Value> by_kind;
  for (const auto& value : values) by_kind[value.kind_id] = value.data;
  EXPECT_EQ(by_kind["kind-cats"], Value("cats"));
  EXPECT_EQ(by_kind["kind-dogs"], (Object{{"filepath", path}, {"list", TextList{"dogs"}}}));
  EXPECT_EQ(SavedFiles().size(), 1);
  EXPECT_TRUE(log_.Has("ERROR Data Processor - Inference failed: missing - model not deployed"));

  // The saved picture is no longer the one taken: the frames are drawn on it.
  EXPECT_NE(MUST(ReadFile(path)), picture_);
}

TEST_F(DataProcessorTest, AModelsInferenceOfAPictureSpendsNoMoreThanTheProcessorBound) {
  models_.settings.emplace("spinning", Settings("spinning", "name"));
  DataProcessor processor{links_, inference_, models_, collected_, media_settings_, clock_, 50ms};
  Bind("kind-spinning");
  Bind("kind-cats");
  processor.OnNotify(
      {.device_id = "cam", .payload = {.store_image = false, .snapshot = {.bytes = picture_}}});
  EXPECT_TRUE(
      log_.Has("ERROR Data Processor - Inference failed: spinning - processor time exceeded"));
  // The other model of the picture has a bound of its own.
  ASSERT_EQ(collected_.values.size(), 1);
  EXPECT_EQ(collected_.values[0].data, Value("cats"));
}

TEST_F(DataProcessorTest, CopiesGiveEachModelItsOwnPicture) {
  media_settings_.draw_inference_as_copy = true;
  // The fixture's processor copied media_settings_ when it was built, so the changed setting needs
  // a processor of its own.
  DataProcessor processor{links_, inference_, models_, collected_, media_settings_, clock_};
  Bind("kind-dogs");
  Bind("kind-empty");

  processor.OnNotify(
      {.device_id = "cam",
       .payload = {.store_image = true, .draw_bb = true, .snapshot = {.bytes = picture_}}});
  ASSERT_EQ(collected_.values.size(), 2);
  const std::vector<std::string> files = SavedFiles();
  // The plain picture and one copy for each model; "empty" gets a copy too, although it has no
  // boxes to draw.
  ASSERT_EQ(files.size(), 3);
  EXPECT_THAT(files, testing::Contains(testing::EndsWith("camautomated.jpg")));
  EXPECT_THAT(files, testing::Contains(testing::EndsWith("dogs.jpg")));
  EXPECT_THAT(files, testing::Contains(testing::EndsWith("empty.jpg")));
  for (const auto& value : collected_.values) {
    if (value.kind_id == "kind-dogs") {
      EXPECT_TRUE(value.data["filepath"].IfText()->ends_with("dogs.jpg"));
    } else {
      EXPECT_EQ(value.data, Value(0));
    }
  }

  collected_.values.clear();
  processor.OnNotify(
      {.device_id = "cam",
       .payload = {.store_image = true, .draw_bb = false, .snapshot = {.bytes = picture_}}});
  ASSERT_EQ(collected_.values.size(), 2);
  for (const auto& value : collected_.values) {
    if (value.kind_id == "kind-dogs") {
      // Without drawing there are no copies, so the value has no "filepath" although the plain
      // picture was saved.
      EXPECT_EQ(value.data, (Object{{"list", TextList{"dogs"}}}));
    }
  }
  EXPECT_EQ(SavedFiles().size(), 4);
}

TEST_F(DataProcessorTest, ModelKindsAreFetchedAgainAfterAMinute) {
  Bind("kind-cats");
  EXPECT_EQ(Take(false).size(), 1);
  // Dogs and empty are installed but not bound, so they are not loaded.
  EXPECT_EQ(inference_.LoadedModels(), std::vector<std::string>{"cats"});
  clock_.Advance(60s);
  EXPECT_EQ(Take(false).size(), 1);
  // At exactly 60 seconds the list is still in use; the next second makes it too old.
  EXPECT_EQ(models_.fetches, 1);
  clock_.Advance(1s);
  EXPECT_EQ(Take(false).size(), 1);
  EXPECT_EQ(models_.fetches, 2);
}

TEST_F(DataProcessorTest, EveryRunAnswersWhileModelsAreUnloadedBeside) {
  std::atomic<bool> running = true;
  // Unloads again and again, so that an unload can fall at any moment of a run; if loading and
  // running were two holds of the component, it could come between them.
  std::thread updates([&] {
    while (running) {
      inference_.UnloadAllModels();
      std::this_thread::yield();
    }
  });
  // Failures are counted and not asserted in the loop: leaving the test early would destroy a
  // thread not yet joined, which ends the whole program.
  int failures = 0;
  for (int run = 0; run < 20000; ++run) {
    if (!processor_.InferImageByte(Context(), "dogs", picture_)) ++failures;
  }
  running = false;
  updates.join();
  EXPECT_EQ(failures, 0);
}

// The path names a file that anyone may have put there: a pipe or a device is not waited on or
// read, and a file larger than an uploaded picture is not read into memory.
TEST_F(DataProcessorTest, AnImageFileIsOnlyARegularFileOfAnUploadsSize) {
  const std::string picture = JoinPath(media_.Path(), "picture.jpg");
  MUST(WriteFile(picture, picture_));
  const InferenceResult found = MUST(processor_.InferImageFile("dogs", picture));
  EXPECT_EQ(found.candidates.size(), 1);

  const std::string large = JoinPath(media_.Path(), "large.jpg");
  MUST(WriteFile(large, ""));
  // Stretches the empty file to one byte over the limit without writing its contents.
  ASSERT_EQ(::truncate(large.c_str(), kMaxHeldUploadBody + 1), 0);
  const std::string pipe = JoinPath(media_.Path(), "pipe.jpg");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait without end.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    const ErrorKind* kind;
    std::string text;
  } cases[] = {
      {large, &kErrTooLarge, "fail to read image file"},
      {pipe, &kErrNotRegularFile, "fail to open image file"},
      {"/dev/zero", &kErrNotRegularFile, "fail to open image file"},
  };
  for (const auto& each : cases) {
    const Result<InferenceResult> refused = processor_.InferImageFile("dogs", each.path);
    ASSERT_FALSE(refused) << each.path;
    // The kind must survive the text put in front of it, so that a caller can still tell errors
    // apart by kind.
    EXPECT_TRUE(refused.error().Is(*each.kind)) << refused.error().Text();
    EXPECT_THAT(refused.error().Text(), testing::StartsWith(each.text)) << each.path;
  }
}

}  // namespace
}  // namespace velmor::video

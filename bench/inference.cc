// The quantised SSD model on a 640 by 480 JPEG picture through the inference component, beside the
// floor of the same model: the bare interpreter invoked on an input filled once. Prints both
// medians, and the resident memory before and after 100 loads and unloads of the model.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/encode.h"
#include "base/image/resize.h"
#include "base/path.h"
#include "base/resident_memory.h"
#include "devices/video/inference/component/inference_component.h"
#include "devices/video/inference/tflite/invocation_testing.h"
#include "devices/video/inference/tflite/models_testing.h"
#include "platform/log/log.h"

namespace velmor::inference {
namespace {

constexpr int kRuns = 40;
constexpr int kLoads = 100;
constexpr auto kAllowedOverFloor = std::chrono::milliseconds(15);
constexpr double kAllowedGrowthMegabytes = 5;

double Milliseconds(Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

Duration Median(std::vector<Duration> times) {
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

double ResidentMegabytes() { return static_cast<double>(ResidentBytes()) / (1 << 20); }

Status Run() {
  log::SetProcessLogger({});  // Not a line for each load and unload.
  const TemporaryFolder folder = TRY(TemporaryFolder::Create());
  const std::string model = JoinPath(folder.Path(), "objects");
  TRY(WriteTestSsdModelFolder(model));
  const std::string picture = TRY(
      image::EncodeJpeg(image::Resize(TRY(image::Decode(Photograph("chelsea.png"))), {640, 480})));

  const Engines engines{.tensorflow_lite = TestTfLiteCore, .edge_tpus = &NoEdgeTpu()};
  InferenceComponent component(
      [&engines](std::string_view path) { return InferenceModelFromPath(path, engines); },
      Clock::System());

  const std::vector<Duration> floor =
      TRY(TimeBareInvocations(*TestTfLiteRuntime(), TRY(ReadFile(kTestSsdModel)), kRuns));

  TRY(component.LoadModel(model, "objects"));
  TRY(component.InferImage("objects", picture));
  std::vector<Duration> inferences;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    TRY(component.InferImage("objects", picture));
    inferences.push_back(
        std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start));
  }
  TRY(component.UnloadModel("objects"));

  // From the second load on, so that what the library keeps for the process is not counted.
  const double start_memory = ResidentMegabytes();
  for (int load = 0; load < kLoads; ++load) {
    TRY(component.LoadModel(model, "objects"));
    TRY(component.InferImage("objects", picture));
    TRY(component.UnloadModel("objects"));
  }
  const double end_memory = ResidentMegabytes();

  const Duration floor_median = Median(floor);
  const Duration median = Median(inferences);
  fmt::print("SSD model on a 640x480 JPEG of {} KiB, median of {} runs\n", picture.size() / 1024,
             kRuns);
  fmt::print("{:<40} {:8.1f} ms\n", "bare invocation (floor)", Milliseconds(floor_median));
  fmt::print("{:<40} {:8.1f} ms  {:+.1f} ms over the floor\n", "InferenceComponent::InferImage",
             Milliseconds(median), Milliseconds(median - floor_median));
  fmt::print("resident memory around {} loads, inferences and unloads: {:.1f} MB, then {:.1f} MB\n",
             kLoads, start_memory, end_memory);
  fmt::print("{} the floor + 15 ms; {} within 5 MB\n",
             median <= floor_median + kAllowedOverFloor ? "within" : "NOT WITHIN",
             end_memory - start_memory <= kAllowedGrowthMegabytes ? "memory stays"
                                                                  : "memory DOES NOT stay");
  return {};
}

}  // namespace
}  // namespace velmor::inference

int main() {
  if (const velmor::Status status = velmor::inference::Run(); !status) {
    std::fprintf(stderr, "%s\n", status.error().Text().c_str());
    return 1;
  }
  return 0;
}

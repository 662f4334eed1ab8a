/*
 * Takes a picture through a fixed chain: OnNotify drops events without links, HandleSnapshotData
 * has Infer run the linked models, draws the boxes, saves, and only then builds the values, since
 * a value may hold a saved path. Results are kept by data kind id, and the same id later finds the
 * path of a model's copy. A failed model, drawing or save does not stop the rest of the picture's
 * work. Between pictures the processor itself changes only its list of model kinds, which
 * kinds_mutex_ guards.
 */
#include "devices/video/processing/data_processor.h"

#include <set>
#include <utility>

#include "base/file.h"
#include "base/io.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/drawing.h"
#include "devices/video/media/device_snapshot.h"
#include "devices/video/processing/camera_data_kind.h"
#include "platform/log/log.h"
#include "platform/rest/body_bounds.h"

namespace velmor::video {
namespace {

using inference::Candidate;
using inference::InferenceResult;

// The list of model kinds is read from every model's settings file, so it is kept this long.
constexpr Duration kDataKindsKept = 1min;

Value Labels(const std::vector<Candidate>& candidates, bool distinct) {
  TextList labels;
  std::set<std::string, std::less<>> seen;
  for (const Candidate& candidate : candidates) {
    if (!distinct || seen.insert(candidate.label).second) labels.push_back(candidate.label);
  }
  return labels;
}

Object CountsByLabel(const std::vector<Candidate>& candidates) {
  std::map<std::string, int64_t, std::less<>> counts;
  for (const Candidate& candidate : candidates) ++counts[candidate.label];
  Object entries;
  // Counts are texts in readings, unlike those of the transform routes.
  for (const auto& [label, count] : counts)
    entries.insert_or_assign(label + "_count", std::to_string(count));
  return entries;
}

// A corner in pixels, cut toward zero and clamped as the drawn frames are, or in fractions when
// the picture's size is unknown.
Value Coordinate(double fraction, int pixels, bool known) {
  if (!known) return fraction;
  return int64_t{inference::ToPixel(fraction * pixels)};
}

List DetectionValues(const InferenceResult& result) {
  // One missing side is enough to give fractions for both, so a box never mixes pixels and
  // fractions. With 640 by 480 known, 0.5 across becomes 320 and 0.5 down becomes 240.
  const bool known = result.image_width > 0 && result.image_height > 0;
  List detections;
  for (const Candidate& candidate : result.candidates) {
    const inference::Rectangle& box = candidate.rect;
    detections.push_back(Object{
        {"class", static_cast<int64_t>(candidate.class_index)},
        {"label", candidate.label},
        {"confidence", candidate.probability * 100},
        {"topLeftX", Coordinate(box.min.x, result.image_width, known)},
        {"topLeftY", Coordinate(box.min.y, result.image_height, known)},
        {"bottomRightX", Coordinate(box.max.x, result.image_width, known)},
        {"bottomRightY", Coordinate(box.max.y, result.image_height, known)},
    });
  }
  return detections;
}

Value JsonValue(const InferenceResult& result, const inference::InferenceProperty& settings) {
  Object entries;
  if (settings.method == "list" || settings.method == "listdistinct") {
    entries.insert_or_assign("list", Labels(result.candidates, settings.method == "listdistinct"));
  } else if (settings.method == "count") {
    // This replaces the whole map, so it must come before the detections and the file path are put
    // in.
    entries = CountsByLabel(result.candidates);
  } else if (settings.method == "groupby") {
    // One total over all labels: three candidates give "3" under the key. A key_name of
    // "detections" or "filepath" gives way to those entries when they are added below.
    const std::string key = settings.key_name.empty() ? "count" : settings.key_name;
    entries.insert_or_assign(key, std::to_string(result.candidates.size()));
  }
  if (settings.include_detection_values)
    entries.insert_or_assign("detections", DetectionValues(result));
  if (!result.save_path.empty()) entries.insert_or_assign("filepath", result.save_path);
  return entries;
}

// The earliest of the most probable; none above 0 gives the empty text.
std::string MostProbableName(const std::vector<Candidate>& candidates) {
  const Candidate* best = nullptr;
  double best_probability = 0;
  for (const Candidate& candidate : candidates) {
    if (candidate.probability > best_probability) {
      best = &candidate;
      best_probability = candidate.probability;
    }
  }
  if (best == nullptr) return {};
  return best->display_as.empty() ? best->label : best->display_as;
}

}  // namespace

Value ResultValue(const InferenceResult& result, const inference::InferenceProperty& settings) {
  if (settings.output_format == "json") return JsonValue(result, settings);
  if (settings.output_format == "name") return MostProbableName(result.candidates);
  if (settings.output_format == "value") {
    // A number here, while the "count" and "groupby" methods of "json" give texts.
    return static_cast<int64_t>(result.candidates.size());
  }
  // This null still counts as a value: ProcessInferenceResult returns it in a filled optional, and
  // it is handed on like the others.
  return nullptr;
}

Status DrawBoundingBoxes(const Context& context, Snapshot& picture,
                         const std::vector<Candidate>& candidates) {
  TRY(picture.Decode());
  if (!candidates.empty() && picture.img) {
    TRY(inference::DrawCandidates(context, candidates, *picture.img));
  }
  return {};
}

DataProcessor::DataProcessor(const devices::LinkCounts& links,
                             inference::InferenceComponent& inference, const ModelSource& models,
                             ProcessedDataHandler& handler, MediaSettings media, Clock& clock,
                             Duration processor_bound)
    : links_(links),
      inference_(inference),
      models_(models),
      handler_(handler),
      media_(std::move(media)),
      clock_(clock),
      processor_bound_(processor_bound) {}

void DataProcessor::OnNotify(const Event& event) {
  if (links_.DeviceLinkedCount(event.From()) < 1) return;
  for (const devices::ProcessedData& value : HandleSnapshotData(event.device_id, event.payload)) {
    handler_.OnProcessedDataReady(value);
  }
}

std::vector<devices::ProcessedData> DataProcessor::HandleSnapshotData(const std::string& device_id,
                                                                      SnapshotData data) {
  const bool store = data.store_image;
  // Boxes are seen only in saved files, so a picture that is not stored is not drawn on, whatever
  // draw_bb says.
  const bool draw = store && data.draw_bb;
  const bool copies = media_.draw_inference_as_copy;
  Snapshot& picture = data.snapshot;

  // Inference comes before any drawing, so that each model gets the picture as taken and not with
  // another model's boxes on it.
  Results results = Infer(device_id, picture);

  // By data kind. Each copy is saved as soon as it is drawn, so that no more than one is held.
  std::map<std::string, std::string> copy_paths;
  if (draw) {
    bool decoded = false;
    for (const auto& [kind_id, result] : results) {
      if (copies) {
        Snapshot copy = picture;
        copy.name = result.model_name;
        // A copy that cannot be decoded fails again, and is logged, when it is saved.
        DrawBoundingBoxes(Context(), copy, result.candidates).Ignore();
        copy_paths[kind_id] = SaveSnapshot(device_id, copy);
      } else if (!decoded) {
        // One picture shows the boxes of every model.
        decoded = DrawBoundingBoxes(Context(), picture, result.candidates).has_value();
        // The same picture would fail for the next model too, so drawing stops here; the picture
        // still goes on to be saved and the values are still made.
        if (!decoded) break;
      } else if (!result.candidates.empty()) {
        inference::DrawCandidates(Context(), result.candidates, *picture.img).Ignore();
      }
    }
  }

  std::string picture_path;
  // Saved after the loop, so that boxes drawn onto the picture are in the file. With copies the
  // picture itself gets no boxes and is saved beside them: two models make three files.
  if (store) picture_path = SaveSnapshot(device_id, picture);

  std::vector<devices::ProcessedData> values;
  // A failed save leaves picture_path empty, and the camera kind still gets its value, with the
  // empty text.
  if (store && links_.IsDeviceDataKindLinked(device_id, kCameraDataKindId)) {
    values.push_back({device_id, std::string(kCameraDataKindId), picture_path});
  }
  if (results.empty()) return values;

  const image::Size size = picture.WidthHeight();
  for (auto& [kind_id, result] : results) {
    result.image_width = size.width;
    result.image_height = size.height;
    // With copies set but drawing off, no copy was made: the lookup gives an empty path, and a
    // "json" value then has no "filepath", even if the picture itself was saved.
    result.save_path = copies ? copy_paths[kind_id] : picture_path;
    if (std::optional<Value> value = ProcessInferenceResult(result)) {
      values.push_back({device_id, kind_id, std::move(*value)});
    }
  }
  return values;
}

DataProcessor::Results DataProcessor::Infer(const std::string& device_id, const Snapshot& picture) {
  Results results;
  for (const devices::DataKind& kind : FetchDataKinds()) {
    if (!links_.IsDeviceDataKindLinked(device_id, kind.id)) continue;
    // Made anew on each turn, so that one model's work does not eat into the next one's bound; it
    // must stand before the inference that it limits.
    const ProcessorBound bound(processor_bound_);
    Result<InferenceResult> result = InferImageByte(Context(), kind.name, picture.Bytes());
    if (!result) {
      log::Error("Data Processor - Inference failed: {} - {}", kind.name, result.error());
      continue;
    }
    log::Trace("Data Processor - Inference done: {}", kind.name);
    // The model runs under kind.name, but its result is filed under kind.id, the key that the
    // links and the values use. Of two kinds with one id, the first result stays.
    results.emplace(kind.id, std::move(*result));
  }
  return results;
}

// Returns a copy, so the caller goes through the list without the lock. The lock is held during a
// fetch, so other cameras that come meanwhile wait for it and can then use its list.
std::vector<devices::DataKind> DataProcessor::FetchDataKinds() {
  const std::lock_guard lock(kinds_mutex_);
  const Duration now = clock_.Elapsed();
  // At an age of exactly one minute the list is still used; only a greater age makes it stale.
  if (!data_kinds_ || !last_fetch_ || now - *last_fetch_ > kDataKindsKept) {
    // A failed fetch leaves no list, so the next picture tries again.
    data_kinds_ = ToOptional(models_.ModelDataKinds());
    last_fetch_ = now;
  }
  return data_kinds_.value_or(std::vector<devices::DataKind>());
}

std::string DataProcessor::SaveSnapshot(const std::string& device_id, Snapshot& picture) {
  Result<std::string> path = SaveDeviceSnapshot(Context(), device_id, picture, media_);
  if (!path) {
    log::Info("Data Processor - Save {} snapshot failed - {}", device_id, path.error());
    return {};
  }
  return std::move(*path);
}

std::optional<Value> DataProcessor::ProcessInferenceResult(const InferenceResult& result) const {
  // Looked up by the result's model_name after the run; when the settings cannot be read, this
  // kind is left out of the values and the other kinds keep theirs.
  const Result<inference::InferenceProperty> settings = models_.ModelProperty(result.model_name);
  if (!settings) return std::nullopt;
  return ResultValue(result, *settings);
}

Result<InferenceResult> DataProcessor::InferImageByte(const Context& context,
                                                      std::string_view model,
                                                      std::string_view picture) {
  // An error in finding out counts as not deployed, so the caller sees kErrModelNotDeployed in
  // both cases.
  if (!models_.IsModelDeployed(model).value_or(false)) return kErrModelNotDeployed;
  // Loaded and run under one hold of the component, so that an update that unloads the model
  // meanwhile cannot come between.
  const auto folder = [&]() -> Result<std::string> {
    // `folder` refers to this call's `model`, so it must be run before LoadAndInferImage returns,
    // not kept for later.
    Result<std::string> found = models_.ModelDirectory(model);
    if (!found) return Errorf(kErrModelNotLoaded, "fail to load model, {}", found.error());
    return found;
  };
  return inference_.LoadAndInferImage(context, model, folder, picture);
}

Result<InferenceResult> DataProcessor::InferImageFile(std::string_view model,
                                                      std::string_view path) {
  // Whoever names the path may have put a pipe or a device there, or a file that will not fit in
  // memory: only a regular file of at most an uploaded picture's size is read.
  Result<File> file = OpenRegularFile(path);
  if (!file) return file.error().Wrap("fail to open image file");
  const Result<std::string> picture = ReadAll(*file, kMaxHeldUploadBody);
  if (!picture) return picture.error().Wrap("fail to read image file");
  return InferImageByte(Context(), model, *picture);
}

}  // namespace velmor::video

#include <algorithm>

#include "automation/components/cameras/cameras.h"
#include "automation/components/cameras/file_names.h"
#include "automation/components/cameras/inference_client.h"
#include "automation/engine/contract/data_files.h"
#include "base/file.h"
#include "base/image/format.h"
#include "base/name_table.h"
#include "base/path.h"
#include "platform/rest/body_bounds.h"
#include "value/json.h"

namespace velmor::action {
namespace {

using inference::Operation;

constexpr std::string_view kModelDefault = "ModelDefault";
constexpr int kStepCount = 3;  // Two filters and a transformation.

// The choices of the properties, and the video manager's names for them.
constexpr Named<std::string_view> kFilters[] = {
    {"pick-highest-n", "PickHighestN"},      {"pick-lowest-n", "PickLowestN"},
    {"pick-higher-than", "PickHigherThanX"}, {"pick-lower-than", "PickLowerThanX"},
    {"labeled-with", "LabelEqualsTo"},       {"model-default", kModelDefault},
};
constexpr Named<std::string_view> kTransformations[] = {
    {"first-label", "FirstLabel"},
    {"count", "Count"},
    {"all-labels", "Labels"},
    {"model-default", kModelDefault},
};

struct Job {
  std::string image_path;
  std::string model;
  std::vector<Operation> filters;
  std::optional<Operation> transformation;
  std::optional<std::string> drawing_stem;  // The drawing's path without its extension.
};

Operation MakeOperation(std::string_view name, std::string value, const std::string& model) {
  return {std::string(name), name == kModelDefault ? model : std::move(value)};
}

std::optional<std::string> DrawingStem(const Helper& helper, const Job& job,
                                       std::string_view draw_on) {
  const std::string name = BaseTrimExtension(job.image_path);
  if (draw_on == "original") return FolderName(job.image_path) + "/" + name;
  if (draw_on != "copy") return std::nullopt;

  const std::string folder = helper.GetProperties().GetStringDefault("CopyTo");
  return helper.DataCanonicalPath(folder) + "/" + name + FileNamePart(job.model);
}

Result<Job> ReadJob(const Helper& helper) {
  const Properties& properties = helper.GetProperties();
  Job job;
  job.image_path = helper.DataCanonicalPath(TRY(properties.GetStringRequired("ImageFile")));
  job.model = TRY(properties.GetStringRequired("ModelName"));

  for (const std::string number : {"1", "2"}) {
    const std::string choice = TRY(properties.GetStringRequired("Filter" + number));
    if (const auto name = FindName<std::string_view>(kFilters, choice)) {
      job.filters.push_back(
          MakeOperation(*name, properties.GetStringDefault("Criterion" + number), job.model));
    }
  }
  job.drawing_stem = DrawingStem(helper, job, TRY(properties.GetStringRequired("DrawOn")));

  const std::string choice = TRY(properties.GetStringRequired("Transform"));
  if (const auto name = FindName<std::string_view>(kTransformations, choice)) {
    job.transformation = MakeOperation(*name, "", job.model);
  }
  return job;
}

Status CheckDefaults(const Job& job) {
  auto defaults = std::ranges::count(job.filters, kModelDefault, &Operation::name);
  if (job.transformation && job.transformation->name == kModelDefault) ++defaults;
  if (defaults == 0 || defaults == kStepCount) return {};
  return Error(
      "need to set every filter and transformation to model default for default behaviour");
}

Result<inference::Findings> Infer(const Context& context, const Job& job,
                                  const inference::Picture& picture) {
  inference::Predictions predictions =
      TRY(inference::Execute(context, job.model, picture), "execute inference model {}", job.model);
  for (const Operation& filter : job.filters) {
    predictions = TRY(inference::Filter(context, predictions, filter), "filter predictions");
  }

  Value output =
      TRY(job.transformation ? inference::Transform(context, predictions, *job.transformation)
                             : json::Parse(TRY(json::Encode(predictions))),
          "transform predictions");
  return inference::Findings{std::move(output), std::move(predictions)};
}

Status SaveImage(const std::string& stem, std::string_view content) {
  if (content.empty()) return Error("no content");
  const std::string path = stem + std::string(image::UsualExtension(content));
  TRY(MakeFolders(FolderName(path), kDataFolderMode));

  // This may take the place of the original, which a failed write must not destroy.
  return ReplaceFile(path, content, kDataFileMode);
}

}  // namespace

Outcome InferenceModel(Helper& helper, Payload& /*input*/) {
  const Job job = TRY(ReadJob(helper));
  inference::Picture picture{.file_name = BaseName(job.image_path)};
  // The video manager takes no larger picture, and a larger one would be read whole for nothing.
  picture.bytes = TRY(ReadRegularFile(job.image_path, kMaxHeldUploadBody));
  TRY(CheckDefaults(job));

  const inference::Findings findings = TRY(Infer(helper.GetContext(), job, picture));
  if (job.drawing_stem) {
    const std::string drawing =
        TRY(inference::Draw(helper.GetContext(), findings, picture), "draw predictions");
    TRY(SaveImage(*job.drawing_stem, drawing), "save image");
  }
  return NewPayload(findings.output);
}

}  // namespace velmor::action

/*
 * Reads a model's settings from JSON and picks the functions that turn its candidates into a
 * reading. Both parsers go through Read, which decodes, checks the data point and normalises the
 * format and method. DefaultPostProcessing relies on those lower-case names and compares them
 * exactly.
 */
#include "devices/video/inference/settings.h"

#include <map>

#include "base/error.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::inference {
namespace {

// The file as written: two members tell absent from null, and the data kind is checked.
struct SettingsFile : InferenceProperty {
  Nullable<std::string> output_format_as_written;
  Nullable<std::string> method_as_written;

  // Before the base's fields, so that these take the two keys.
  static constexpr auto kFields =
      Fields(Field("OutputFormat", &SettingsFile::output_format_as_written),
             Field("Method", &SettingsFile::method_as_written), InferenceProperty::kFields);
};

// An absent member gives "", a null or unknown one gives `otherwise`, and a known one its
// lower-case form: for the output format, "JSON" becomes "json", while "csv" and null become
// "value". The names in `known` must be lower case to match.
std::string OneOf(const Nullable<std::string>& written,
                  std::initializer_list<std::string_view> known, std::string_view otherwise) {
  if (!written.present) return "";
  const std::string lower = AsciiLower(written.value.value_or(""));
  for (std::string_view name : known) {
    if (lower == name) return lower;
  }
  return std::string(otherwise);
}

// Data rules belong to other managers' kinds; a model's data point may only leave it null.
Status CheckDataPoint(const Value& data_point) {
  const Object* members = data_point.IfObject();
  if (members == nullptr) return {};
  for (const auto& [key, value] : *members) {
    // Case is ignored, so "datarule" is refused too, even when it holds an empty object.
    if (EqualsIgnoreCase(key, "DataRule") && !value.IsNull()) {
      return Error("DataKind.DataPoint.DataRule: a model's data point has no data rule");
    }
  }
  return {};
}

Result<InferenceProperty> Read(std::string_view text, bool first_value) {
  SettingsFile file;
  TRY(json::DecodeInto(text, file, {.first_value = first_value}));
  TRY(CheckDataPoint(file.data_kind.data_point));
  // Moves only the base part; the two members as written belong to SettingsFile itself and can
  // still be read below.
  InferenceProperty property = std::move(static_cast<InferenceProperty&>(file));
  property.output_format = OneOf(file.output_format_as_written, {"json", "name"}, "value");
  property.method = OneOf(file.method_as_written, {"list", "count", "groupby", "listdistinct"}, "");
  return property;
}

std::vector<Candidate> AllOf(std::vector<Candidate> candidates) { return candidates; }

Value Count(const std::vector<Candidate>& candidates) {
  return static_cast<int64_t>(candidates.size());
}

Value CountByLabel(const std::vector<Candidate>& candidates) {
  std::map<std::string, int64_t> counts;
  for (const Candidate& candidate : candidates) ++counts[candidate.label];
  Object object;
  for (const auto& [label, count] : counts) object.emplace(label, count);
  return object;
}

}  // namespace

Result<InferenceProperty> ParseInferenceProperty(std::string_view text) {
  InferenceProperty property = TRY(Read(text, false));
  // Set after decoding, so it replaces whatever category the file gives.
  property.data_kind.category = "Inference";
  return property;
}

Result<InferenceProperty> ParseSettings(std::string_view text) {
  return TRY(Read(text, true), "parse settings");
}

Result<PostProcessing> DefaultPostProcessing(const InferenceProperty& property) {
  if (property.output_format == "json") {
    if (property.method == "count") return PostProcessing{AllOf, CountByLabel};
    if (property.method == "groupby") return PostProcessing{AllOf, Count};
    // Serves "list", "listdistinct" and an empty method alike; repeated labels stay, as in
    // ["cat","dog","cat"].
    return PostProcessing{AllOf, [](const std::vector<Candidate>& candidates) {
                            return TransformLabels(candidates, false);
                          }};
  }
  if (property.output_format == "name") {
    return PostProcessing{
        [](std::vector<Candidate> candidates) {
          // SortPickFirstN reorders `candidates` itself, so the count is enough to cut the vector:
          // of cat 0.5, dog 0.9 and cat 0.7, the dog comes first and stays. With no candidates the
          // count is 0 and the vector stays empty.
          const size_t picked = SortPickFirstN(candidates, false, 1).size();
          candidates.resize(picked);
          return candidates;
        },
        [](const std::vector<Candidate>& candidates) { return TransformLabels(candidates, true); }};
  }
  // The method plays no part here, nor for "name" above.
  if (property.output_format == "value") return PostProcessing{AllOf, Count};
  return Error("invalid output format");
}

}  // namespace velmor::inference

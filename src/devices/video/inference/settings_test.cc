/*
 * Checks the way from settings text to property, and from property to reading. Tables of cases
 * pair JSON members with their normalised values, and formats and methods with the number of
 * candidates kept and the encoded result.
 */
#include "devices/video/inference/settings.h"

#include <fmt/format.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::inference {
namespace {

// All of this has to be accepted: a key in another case, mixed-case format and method, numbers
// held in strings, a null DataRule and the member "Version", which has no field.
constexpr std::string_view kDetector = R"({
  "keyname": "mobilenet", "Engine": "TensorFlowLite", "Network": "SSD",
  "RecognitionTask": "ObjectDetection", "ImageSize": "300", "Method": "GroupBy",
  "OutputFormat": "JSON", "IncludeDetectionValues": true, "Confidence": "0.3",
  "InputNormalization": {"EnableRGB": true, "RMin": -1, "RMax": 1},
  "TFOptions": {"InputOperation": "input"},
  "DataKind": {"Id": "k1", "Name": "mobilenet", "DeviceType": "Camera", "Category": "Own",
               "DataPoint": {"Name": "objects", "Type": "string", "DataRule": null}},
  "Version": 3
})";

TEST(SettingsTest, ReadsTheSettingsFile) {
  const InferenceProperty property = MUST(ParseInferenceProperty(kDetector));
  EXPECT_EQ(property.key_name, "mobilenet");
  EXPECT_EQ(property.network, "SSD");
  EXPECT_EQ(property.image_size, 300);
  EXPECT_EQ(property.confidence, 0.3);
  EXPECT_EQ(property.output_format, "json");
  EXPECT_EQ(property.method, "groupby");
  EXPECT_TRUE(property.include_detection_values);
  EXPECT_TRUE(property.input_normalization.enable_rgb);
  EXPECT_EQ(property.input_normalization.r_min, -1);
  EXPECT_EQ(property.tf_options.input_operation, "input");
  EXPECT_EQ(property.data_kind.name, "mobilenet");
  EXPECT_EQ(property.data_kind.category, "Inference");

  // The loader keeps the file's category and reads only the first value.
  const std::string twice = std::string(kDetector) + R"({"KeyName": "other"})";
  EXPECT_EQ(MUST(ParseSettings(twice)).data_kind.category, "Own");
  EXPECT_EQ(MUST(ParseSettings(twice)).key_name, "mobilenet");
  // The same text fails here, because a second object follows the first.
  EXPECT_FALSE(ParseInferenceProperty(twice));
  EXPECT_EQ(ErrorText(ParseSettings("{")).substr(0, 16), "parse settings: ");
}

// An unknown or null format falls back to "value" but an absent one stays empty; the method is
// empty in all three situations.
TEST(SettingsTest, KnowsOnlyItsFormatsAndMethods) {
  const struct {
    std::string_view members;
    std::string_view output_format;
    std::string_view method;
  } cases[] = {
      {R"("OutputFormat": "csv", "Method": "sum")", "value", ""},
      {R"("OutputFormat": null, "Method": null)", "value", ""},
      {R"("OutputFormat": "Name", "Method": "ListDistinct")", "name", "listdistinct"},
      {R"("ImageSize": null, "Confidence": null)", "", ""},
  };
  for (const auto& [members, output_format, method] : cases) {
    // The doubled braces are literal ones in the format string, so the members end up inside one
    // JSON object.
    const InferenceProperty property = MUST(ParseInferenceProperty(fmt::format("{{{}}}", members)));
    EXPECT_EQ(property.output_format, output_format) << members;
    EXPECT_EQ(property.method, method) << members;
    // This covers the row with nulls too: a null in place of a quoted number leaves the field at
    // 0.
    EXPECT_EQ(property.confidence, 0) << members;
  }

  // Confidence and ImageSize must be numbers inside strings, so a bare 0.3 or 300 fails, and
  // OutputFormat and Method must be strings or null. The last text decodes as JSON but fails the
  // data point check.
  for (std::string_view unreadable : {
           R"({"Confidence": 0.3})",
           R"({"ImageSize": 300})",
           R"({"OutputFormat": 1})",
           R"({"Method": ["list"]})",
           R"({"DataKind": {"DataPoint": {"Name": "x", "datarule": {}}}})",
       }) {
    EXPECT_FALSE(ParseInferenceProperty(unreadable)) << unreadable;
  }
}

TEST(SettingsTest, ChoosesTheDefaultPostProcessing) {
  // The repeated cat and the more probable dog in the middle make a count per label, a total, a
  // plain list and the best pick give four different results.
  const std::vector<Candidate> candidates{{.label = "cat", .probability = 0.5},
                                          {.label = "dog", .probability = 0.9},
                                          {.label = "cat", .probability = 0.7}};
  const struct {
    std::string_view output_format;
    std::string_view method;
    size_t kept;
    std::string_view result;
  } cases[] = {
      {"json", "count", 3, R"({"cat":2,"dog":1})"},
      {"json", "groupby", 3, "3"},
      {"json", "listdistinct", 3, R"(["cat","dog","cat"])"},
      {"json", "", 3, R"(["cat","dog","cat"])"},
      {"name", "count", 1, R"("dog")"},
      {"value", "list", 3, "3"},
  };
  for (const auto& [output_format, method, kept, result] : cases) {
    // No parser runs here, so the table must hold the format and method in the lower-case form
    // that parsing would give.
    const PostProcessing processing = MUST(DefaultPostProcessing(
        {.output_format = std::string(output_format), .method = std::string(method)}));
    // The transform sees only what the filter kept, which for "name" is one candidate of three.
    const std::vector<Candidate> filtered = processing.filter(candidates);
    EXPECT_EQ(filtered.size(), kept) << output_format << method;
    EXPECT_EQ(MUST(json::Encode(processing.transform(filtered))), result)
        << output_format << method;
  }
  EXPECT_EQ(ErrorText(DefaultPostProcessing({})), "invalid output format");

  // With no candidates the filter keeps none, and the reading is still a string, the empty one,
  // rather than null or an error.
  const PostProcessing name = MUST(DefaultPostProcessing({.output_format = "name"}));
  EXPECT_EQ(MUST(json::Encode(name.transform(name.filter({})))), R"("")");
}

}  // namespace
}  // namespace velmor::inference

/*
 * Runs the filters and transforms by name over three fixed candidates, and checks the results, the
 * error texts and the HTTP status. The fixture lays out a folder with two models: "names", whose
 * settings name an output format, and "plain", whose settings are empty and so give no default.
 * Filter results are compared by probability, which differs for each candidate and so shows both
 * which were kept and in what order.
 */
#include "devices/video/processing/predictions.h"

#include "base/file.h"
#include "base/path.h"
#include "net/http/status.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using inference::Candidate;

std::vector<double> Probabilities(const std::vector<Candidate>& candidates) {
  std::vector<double> probabilities;
  for (const Candidate& candidate : candidates) probabilities.push_back(candidate.probability);
  return probabilities;
}

class PredictionsTest : public testing::Test {
 protected:
  // The body runs after the members are built, so `models_` exists before the settings files do;
  // the "ModelDefault" cases need it to find them at the time of the call.
  PredictionsTest() {
    const std::string model = folder_.Path("names");
    EXPECT_OK(MakeFolder(model));
    EXPECT_OK(WriteFile(JoinPath(model, inference::kSettingsFile),
                        R"({"OutputFormat": "name", "DataKind": {"Id": "k", "Name": "names"}})"));
    EXPECT_OK(MakeFolder(folder_.Path("plain")));
    EXPECT_OK(WriteFile(JoinPath(folder_.Path("plain"), inference::kSettingsFile), "{}"));
  }

  Result<std::vector<double>> Filter(std::string_view operation, std::string_view value) {
    // FilterPredictions takes its list by value, so each call works on a copy and `candidates_`
    // stays whole for the next case.
    return Probabilities(TRY(FilterPredictions(candidates_, operation, value, models_)));
  }

  // Declared before `models_`, which takes its path: members are built in this order.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  inference::ModelComponent models_{folder_.Path()};
  const std::vector<Candidate> candidates_ = {{.label = "person", .probability = 0.2},
                                              {.label = "car", .probability = 0.9},
                                              {.label = "person", .probability = 0.5}};
};

TEST_F(PredictionsTest, FiltersKeepReorderOrRefuse) {
  using Probabilities = std::vector<double>;
  const struct {
    std::string_view operation, value;
    // A type inside this test, where the alias hides the function of the same name.
    Probabilities expected;
  } cases[] = {
      {"None", "", {0.2, 0.9, 0.5}},           {"PickHighestN", "2", {0.9, 0.5}},
      {"PickLowestN", "2", {0.2, 0.5}},        {"PickHighestN", "0", {}},
      {"PickHighestN", "10", {0.9, 0.5, 0.2}}, {"PickHighestN", "1.00", {0.9}},
      {"PickHighestN", "0x2", {0.9, 0.5}},     {"PickHigherThanX", "0.5", {0.9}},
      {"PickLowerThanX", "5e-1", {0.2}},       {"LabelEqualsTo", "person", {0.2, 0.5}},
      {"LabelEqualsTo", "Person", {}},         {"ModelDefault", "names", {0.9}},
  };
  // A count need not be plain digits: "1.00" gives 1 and "0x2" gives 2, while "5." and "5.5" are
  // refused below. With "5e-1" the candidate at 0.5 itself is dropped.
  for (const auto& [operation, value, expected] : cases) {
    EXPECT_EQ(MUST(Filter(operation, value)), expected) << operation << " " << value;
  }

  const struct {
    std::string_view operation, value, error;
  } failures[] = {
      {"PickHighestN", "5.5", R"(unable to cast "5.5" of type string to int64)"},
      {"PickHighestN", "5.", R"(unable to cast "5." of type string to int64)"},
      {"PickLowestN", "-1", "count must not be negative"},
      {"PickHigherThanX", "high", R"(unable to cast "high" of type string to float64)"},
      {"none", "", "invalid operation"},
      {"ModelDefault", "plain", "invalid output format"},
  };
  for (const auto& [operation, value, error] : failures) {
    const auto filtered = FilterPredictions(candidates_, operation, value, models_);
    EXPECT_EQ(ErrorText(filtered), error) << operation;
    EXPECT_EQ(http::StatusOf(filtered.error()), http::kBadRequest) << operation;
  }
}

TEST_F(PredictionsTest, TransformsGiveOneValue) {
  const std::vector<Candidate> none;
  EXPECT_EQ(MUST(TransformPredictions(candidates_, "Count", "", models_)), Value(3));
  EXPECT_EQ(MUST(TransformPredictions(none, "Count", "", models_)), Value(0));
  EXPECT_EQ(MUST(TransformPredictions(candidates_, "Labels", "", models_)),
            Value(TextList{"person", "car", "person"}));
  EXPECT_EQ(MUST(TransformPredictions(none, "Labels", "", models_)), Value(TextList{}));
  EXPECT_EQ(MUST(TransformPredictions(none, "FirstLabel", "", models_)), Value(""));
  // The list holds what the default filter of "names" keeps, the candidate at 0.9, so this is the
  // second half of that model's default processing.
  EXPECT_EQ(MUST(TransformPredictions({candidates_[1]}, "ModelDefault", "names", models_)),
            Value("car"));
  EXPECT_EQ(MUST(TransformPredictions(candidates_, "None", "", models_)),
            MUST(ToValue(candidates_)));
  EXPECT_EQ(ErrorText(TransformPredictions(candidates_, "count", "", models_)),
            "invalid operation");
}

}  // namespace
}  // namespace velmor::video

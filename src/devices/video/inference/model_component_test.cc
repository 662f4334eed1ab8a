/*
 * Runs ModelComponent and GetSettingsAt against a real temporary folder, and downloads against a
 * local HTTP server. AddModel lays out a model directory by hand; the last test instead goes from
 * an archive on the server to an installed and then removed model.
 */
#include "devices/video/inference/model_component.h"

#include <fmt/format.h>

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/path.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

class ModelComponentTest : public testing::Test {
 protected:
  // Empty `settings` make a folder without a settings file, not one with an empty file.
  void AddModel(std::string_view name, std::string_view settings) {
    ASSERT_OK(MakeFolder(folder_.Path(name)));
    if (!settings.empty()) {
      ASSERT_OK(WriteFile(JoinPath(folder_.Path(name), kSettingsFile), settings));
    }
  }

  // Must stay before component_, whose initialiser reads this folder's path: members are
  // initialised in the order of their declaration.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  ModelComponent component_{folder_.Path()};
};

TEST_F(ModelComponentTest, ListsModelsAndTheirDataKinds) {
  // The models are added out of order, so the sorting shows. "b" has no id and "broken" no
  // complete JSON, so both are listed but give no data kind; ".staging-7" and the plain file are
  // not listed at all.
  AddModel("c", R"({"OutputFormat": "name", "DataKind": {"Id": "kc", "Name": "c"}})");
  AddModel("b", R"({"DataKind": {"Name": "b"}})");
  AddModel("a", R"({"DataKind": {"Id": "ka", "Name": "a", "Category": "Own"}})");
  AddModel("broken", "{");
  AddModel(".staging-7", R"({"DataKind": {"Id": "kx"}})");
  ASSERT_OK(WriteFile(folder_.Path("file"), ""));

  EXPECT_EQ(MUST(component_.AvailableModelNames()),
            (std::vector<std::string>{"a", "b", "broken", "c"}));
  std::vector<std::string> ids;
  for (const devices::DataKind& kind : MUST(component_.DataKinds())) {
    ids.push_back(kind.id);
    // The file of "a" says "Own", but ModelProperty goes through the parser that overwrites the
    // category.
    EXPECT_EQ(kind.category, "Inference");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ka", "kc"}));

  EXPECT_EQ(MUST(component_.Model("c")), ModelSummary{"c"});
  EXPECT_EQ(MUST(component_.Model("C")), std::nullopt);
  EXPECT_EQ(MUST(component_.Model(".staging-7")), std::nullopt);
  EXPECT_EQ(MUST(component_.ModelPath("a")), folder_.Path("a"));
  EXPECT_EQ(ErrorText(component_.ModelPath("../a")), "invalid model name \"../a\"");
  EXPECT_EQ(ErrorText(component_.ModelProperty("..")), "invalid model name \"..\"");

  const PostProcessing processing = MUST(component_.GetFilterAndTransformOfModel("c"));
  EXPECT_EQ(processing.transform({{.label = "cat"}}), Value("cat"));
  // The settings of "a" have no OutputFormat, so the format stays empty and matches none of the
  // known ones.
  EXPECT_EQ(ErrorText(component_.GetFilterAndTransformOfModel("a")), "invalid output format");
  EXPECT_FALSE(component_.GetFilterAndTransformOfModel("broken"));

  EXPECT_FALSE(ModelComponent(folder_.Path("missing")).AvailableModels());
}

TEST_F(ModelComponentTest, TheLoaderSaysWhichStepFailed) {
  AddModel("empty", "");
  AddModel("broken", "{");
  // The loader stops after the first JSON value, so the trailing word does no harm, and it keeps
  // the category "Own".
  AddModel("good", R"({"KeyName": "good", "DataKind": {"Category": "Own"}} trailing)");
  EXPECT_EQ(ErrorText(GetSettingsAt(folder_.Path("empty"))).substr(0, 24),
            "checks settings.config: ");
  EXPECT_EQ(ErrorText(GetSettingsAt(folder_.Path("broken"))).substr(0, 16), "parse settings: ");
  // The last name stands as two backslashes in the JSON text, which decode to a single one in the
  // key name.
  for (std::string_view key_name : {"", "..", "../good", "a\\\\b"}) {
    AddModel("bad", fmt::format(R"({{"KeyName": "{}"}})", key_name));
    EXPECT_EQ(ErrorText(GetSettingsAt(folder_.Path("bad"))).substr(0, 16), "invalid KeyName ")
        << key_name;
    // Each round lays out the same folder anew, so the previous one has to go first.
    ASSERT_OK(RemoveAll(folder_.Path("bad")));
  }
  const InferenceProperty good = MUST(GetSettingsAt(folder_.Path("good")));
  EXPECT_EQ(good.key_name, "good");
  EXPECT_EQ(good.data_kind.category, "Own");
}

TEST_F(ModelComponentTest, DownloadsInstallsAndUninstallsModels) {
  StringWriter package;
  archive::ZipWriter zip(package);
  ASSERT_OK(zip.AddText({.name = "face/settings.config"}, "{}"));
  ASSERT_OK(zip.Close());
  const http::TestServer server([&package](http::Request& request) -> Result<http::Response> {
    if (request.Path() != "/models/face.zip") return http::NotFoundResponse();
    return http::ContentResponse("application/zip", package.Text());
  });

  EXPECT_EQ(ErrorText(component_.DownloadModel({}, server.Url("/models/other.zip"))),
            "bad status: 404 Not Found");
  const std::string archive = MUST(component_.DownloadModel({}, server.Url("/models/face.zip")));
  EXPECT_EQ(archive, folder_.Path("face.zip"));
  // The archive now lies in the model folder, but a plain file does not count as a model until it
  // is unpacked.
  EXPECT_EQ(MUST(component_.AvailableModelNames()), std::vector<std::string>());

  ASSERT_OK(component_.InstallModel(archive));
  EXPECT_FALSE(PathExists(archive));
  EXPECT_EQ(MUST(component_.AvailableModelNames()), std::vector<std::string>{"face"});
  EXPECT_OK(component_.ModelProperty("face"));

  EXPECT_FALSE(component_.UninstallModel("../face"));
  ASSERT_OK(component_.UninstallModel("face"));
  EXPECT_EQ(MUST(component_.AvailableModelNames()), std::vector<std::string>());
}

}  // namespace
}  // namespace velmor::inference

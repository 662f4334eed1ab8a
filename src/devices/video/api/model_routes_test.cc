#include <gmock/gmock.h>

#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "devices/video/api/routes.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/store/camera_database.h"
#include "net/http/multipart.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::video {
namespace {

using http::TestReply;
using testing::HasSubstr;

constexpr std::string_view kCamera = "ImageFolderDefault";

// A form of the picture "image" and, when given, the value "result".
http::TestRequest Form(std::string target, std::string picture,
                       std::optional<std::string> result = std::nullopt) {
  StringWriter body;
  http::MultipartWriter form(body);
  MUST(form.BeginFile("image", "door.png", "image/png"));
  MUST(form.Write(picture));
  if (result) {
    MUST(form.BeginField("result", "application/json"));
    MUST(form.Write(*result));
  }
  MUST(form.Finish());
  return {.method = "POST",
          .target = std::move(target),
          .body = body.Text(),
          .headers = {{"Content-Type", form.ContentType()}}};
}

class ModelRoutesTest : public testing::Test {
 protected:
  ModelRoutesTest() {
    configuration_.media.dir = folder_.Path("media");
    configuration_.model.dir = folder_.Path("models");
    const std::string model = JoinPath(configuration_.model.dir, "names");
    EXPECT_OK(MakeFolders(model));
    EXPECT_OK(WriteFile(JoinPath(model, "settings.config"),
                        R"({"OutputFormat": "name", "DataKind": {"Id": "k", "Name": "names"}})"));
    app_ =
        std::make_unique<App>(configuration_, database_, std::vector<std::unique_ptr<Watcher>>());
    app_->Start();
    app_->Started();
    routes_ = VideoRoutes(*app_);
  }

  TestReply Send(std::string method, std::string target, std::string body = {}) {
    return http::Call(routes_, std::move(method), std::move(target), std::move(body));
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  Configuration configuration_;
  sqlite::Database database_ = MUST(OpenCameraDatabase(folder_.Path("db/pellory_reg.db")));
  std::unique_ptr<App> app_;
  http::Router routes_;
};

TEST_F(ModelRoutesTest, BindingsPlaceTheCameraAndDecideItsCapture) {
  const TestReply kinds = Send("GET", "/datakinds");
  EXPECT_EQ(kinds.status, http::kOk);
  const Value listed = MUST(json::Parse(kinds.body));
  ASSERT_EQ(listed.Elements().size(), 2);
  EXPECT_EQ(listed.At(0)["Id"], Value(std::string(kCameraDataKindId)));
  EXPECT_EQ(listed.At(0)["DataPoint"], (Object{{"Name", "Camera"}, {"Type", "string"}}));
  EXPECT_EQ(Send("GET", "/datakinds/k").status, http::kOk);
  EXPECT_EQ(Send("GET", "/datakinds/K").body, R"({"error":"datakind not found"})");

  // An unknown kind is taken; a camera that is not there is not.
  const TestReply created =
      Send("POST", "/virtuals", R"({"DeviceId":"ImageFolderDefault","KindId":"unknown"})");
  ASSERT_EQ(created.status, http::kCreated) << created.body;
  EXPECT_THAT(created.body, HasSubstr(R"("AreaId":"","LayerId":"","Name":"")"));
  EXPECT_EQ(Send("POST", "/virtuals", R"({"DeviceId":"gone","KindId":"k"})").status,
            http::kNotFound);
  EXPECT_EQ(
      Send("POST", "/virtuals", R"({"DeviceId":"ImageFolderDefault","KindId":"unknown"})").body,
      R"({"error":"virtual device already exist"})");

  const std::string id = MUST(json::Parse(created.body))["Id"].IfText()->c_str();
  const std::string path = "/virtuals/" + id;
  EXPECT_FALSE(app_->Cameras().GetCamera(kCamera)->Settings().enabled);
  EXPECT_THAT(Send("POST", path + "/listen").body, HasSubstr(R"("Enabled":true)"));
  EXPECT_TRUE(app_->Cameras().GetCamera(kCamera)->Settings().enabled);
  EXPECT_THAT(Send("PUT", path, R"({"NumOrder":4,"AreaId":"a"})").body,
              HasSubstr(R"("Enabled":true,"AreaId":"a","LayerId":"","Name":"","NumOrder":4)"));
  EXPECT_EQ(Send("PATCH", "/virtuals", "[]").status, http::kMethodNotAllowed);
  EXPECT_EQ(Send("POST", "/virtuals/unknown/listen").body,
            R"({"error":"virtual device not found"})");

  const TestReply summaries = Send("GET", "/summary/devices");
  EXPECT_EQ(summaries.body,
            R"([{"Id":"ImageFolderDefault","Name":"Default Folder","DeviceType":"Camera",)"
            R"("Layouts":[{"AreaId":"a","LayerId":"","VirtualDeviceId":")" +
                id + R"("}]}])");

  const TestReply deleted = Send("DELETE", path);
  EXPECT_EQ(deleted.body, R"("")");
  EXPECT_FALSE(app_->Cameras().GetCamera(kCamera)->Settings().enabled);
  EXPECT_THAT(Send("GET", "/summary/devices").body, HasSubstr(R"("Layouts":[])"));
  EXPECT_EQ(Send("GET", "/tpus").body, "[]");
}

TEST_F(ModelRoutesTest, PredictionsAreFilteredTransformedAndDrawn) {
  const std::string predictions =
      R"("Predictions":[{"Label":"a","Probability":0.2},{"Label":"b","Probability":0.9}])";
  const struct {
    std::string target, body;
    int status;
    std::string reply;
  } cases[] = {
      {"/inference/predictions/filter", "{" + predictions + "}", 200, R"({"Output":null,)"},
      {"/inference/predictions/filter", R"({"Predictions":[]})", 200,
       R"({"Output":null,"Predictions":[]})"},
      {"/inference/predictions/filter", R"({"FilterOp":"PickHighestN","FilterVal":"2"})", 400,
       R"({"error":"predictions must not be nil"})"},
      {"/inference/predictions/filter",
       "{" + predictions + R"(,"FilterOp":"PickHighestN",)" + R"("FilterVal":"1"})", 200,
       R"({"Output":null,"Predictions":[{"BoundingBox":)"},
      {"/inference/predictions/filter", "{" + predictions + R"(,"FilterOp":"none"})", 400,
       R"({"error":"invalid operation"})"},
      {"/inference/predictions/transform", "{" + predictions + R"(,"TransformOp":"Count"})", 200,
       R"({"Output":2,"Predictions":[)"},
      {"/inference/predictions/transform",
       "{" + predictions + R"(,"TransformOp":"ModelDefault","TransformVal":"names"})", 200,
       R"({"Output":"a",)"},
      {"/inference/predictions/transform", "[]", 400, R"({"error":)"},
      {"/inference/unknown/execute", "", 404, R"({"error":"model not found"})"},
      {"/inference/names/execute", "", 400, R"({"error":)"},
      {"/events", R"({"Event":"InferenceModelUpdated","Arg":5})", 200, ""},
      {"/events", "not json", 400, R"({"error":)"},
  };
  for (const auto& [target, body, status, reply] : cases) {
    SCOPED_TRACE(target + " " + body);
    const TestReply answered = Send("POST", target, body);
    EXPECT_EQ(answered.status, status);
    EXPECT_TRUE(answered.body.starts_with(reply)) << answered.body;
  }
  EXPECT_THAT(Send("POST", "/inference/predictions/filter",
                   "{" + predictions + R"(,"FilterOp":"PickHighestN","FilterVal":"1"})")
                  .body,
              HasSubstr(R"("Label":"b")"));

  const std::string png = MUST(EncodePng(image::Image({40, 30})));
  const TestReply drawn = http::Call(
      routes_, Form("/inference/result/draw", png,
                    R"({"Predictions":[{"BoundingBox":{"Min":{"X":0.1,"Y":0.1},)"
                    R"("Max":{"X":0.9,"Y":0.9}},"Label":"a","Probability":1}],"Output":3})"));
  EXPECT_EQ(drawn.status, http::kOk);
  EXPECT_EQ(drawn.headers.Get("Content-Type"), "image/png");
  EXPECT_TRUE(drawn.body.starts_with("\x89PNG"));
  EXPECT_EQ(http::Call(routes_, Form("/inference/result/draw", png)).body,
            R"({"error":"no result supplied"})");
  // A result that costs more to decode than its bound is too large, as a body of the other routes.
  std::string empty_records = R"({"Predictions":[)";
  for (int record = 0; record < 1'000'000; ++record) empty_records += "{},";
  empty_records.back() = ']';
  empty_records += '}';
  const TestReply refused = http::Call(routes_, Form("/inference/result/draw", png, empty_records));
  EXPECT_EQ(refused.status, http::kContentTooLarge) << refused.body.substr(0, 200);
  EXPECT_EQ(http::Call(routes_, Form("/inference/result/draw", "no picture", "{}")).status,
            http::kInternalServerError);
}

}  // namespace
}  // namespace velmor::video

/*
 * Sends requests to the video routes and checks status, headers and body as a client sees them.
 * The ApiTest fixture starts an App without watchers on a fresh folder and database, so its
 * cameras are the default folder and what a test adds; within a test, later steps rest on the
 * state that earlier ones left. CameraPathTest builds its own App around a fake USB bus, because
 * it needs a discovered camera. The PictureRepliesTest cases need no App: they call the functions
 * that build picture replies and read the multipart form back with MultipartReader.
 */
#include <gmock/gmock.h>

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "devices/video/api/replies.h"
#include "devices/video/api/routes.h"
#include "devices/video/discovery/watchers.h"
#include "devices/video/media/snapshot.h"
#include "devices/video/settings/errors.h"
#include "devices/video/store/camera_database.h"
#include "devices/video/uvc/uvc_testing.h"
#include "net/http/multipart.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::video {
namespace {

using http::Call;
using http::TestReply;
using testing::HasSubstr;
using testing::StartsWith;

constexpr std::string_view kDefaultFolder = "/cameras/ImageFolderDefault";

// GoogleTest makes a new fixture for each test, so no camera, setting or picture passes from one
// test to the next.
class ApiTest : public testing::Test {
 protected:
  ApiTest() {
    // Set before the App is made from the configuration, so that its folders lie in the temporary
    // one.
    configuration_.media.dir = folder_.Path("media");
    configuration_.model.dir = folder_.Path("models");
    app_ =
        std::make_unique<App>(configuration_, database_, std::vector<std::unique_ptr<Watcher>>());
    app_->Start();
    app_->Started();
    routes_ = VideoRoutes(*app_);
  }

  TestReply Send(std::string method, std::string target, std::string body = {}) {
    return Call(routes_, std::move(method), std::move(target), std::move(body));
  }

  Value Json(const TestReply& reply) { return MUST(json::Parse(reply.body)); }

  // The order of the members counts: database_ opens a file under folder_, app_ is built from the
  // database and routes_ from the app. Destruction runs the other way, so the folder goes last.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  Configuration configuration_;
  sqlite::Database database_ = MUST(OpenCameraDatabase(folder_.Path("db/pellory_reg.db")));
  std::unique_ptr<App> app_;
  http::Router routes_;
};

TEST_F(ApiTest, RepliesAndErrorsHaveTheFormsThatClientsExpect) {
  // The forms are not uniform, and clients expect them as they are: an empty body is `has empty
  // body` when adding a camera but `EOF` when adding an entry. DELETE on /entries/types looks for
  // an entry called types, although GET there lists the types.
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;  // Its beginning.
  } cases[] = {
      {"GET", "/cameras/", "", 404, "404 page not found"},
      {"PUT", "/health", "", 405, ""},
      {"POST", "/cameras", "", 400, "{\"error\":\"has empty body\"}\n"},
      {"POST", "/cameras", "{\"Type\":1}", 400,
       "{\"error\":\"body contains an invalid number value for the \\\"Type\\\" field\"}\n"},
      {"POST", "/cameras", R"({"Type":"RTSP","Target":"rtsp://127.0.0.1/"})", 400,
       "{\"error\":\"entry type not supported\"}\n"},
      {"POST", "/entries", "", 400, "{\"error\":\"EOF\"}"},
      {"POST", "/entries", R"({"Type":"Folder","Target":"in"})", 400,
       R"({"error":"invalid entry target in: require absolute path"})"},
      {"GET", "/entries/types", "", 200, "[\""},
      {"DELETE", "/entries/types", "", 404, R"({"error":"manual entry not found"})"},
      {"GET", "/cameras/Camera127.0.0.1", "", 404, R"({"error":"device not found"})"},
      {"GET", "/health", "", 200, "{\"ServiceState\":\"up\""},
  };
  for (const auto& [method, target, body, status, reply] : cases) {
    const TestReply answer = Send(method, target, body);
    EXPECT_EQ(answer.status, status) << method << " " << target << " " << body;
    EXPECT_THAT(answer.body, StartsWith(reply)) << method << " " << target << " " << body;
    // StartsWith("") matches any body, so a reply that must be empty needs a check of its own.
    if (reply.empty()) {
      EXPECT_EQ(answer.body, "");
    }
  }
  // The table compares beginnings, so the ends are checked here: the health reply closes with a
  // line feed, the list of cameras without one.
  EXPECT_THAT(Send("GET", "/health").body, testing::EndsWith("}\n"));
  EXPECT_THAT(Send("GET", "/cameras").body, testing::EndsWith("]"));

  // An error of no listed kind gives 500. Wrap() keeps the kind, so a cause added to the text
  // leaves the status at 400.
  EXPECT_EQ(StatusForError(Error("disk full")), 500);
  EXPECT_EQ(StatusForError(Error(kErrEntryTargetInvalid).Wrap("cause")), 400);
  EXPECT_EQ(StatusForError(Error(kErrEntryExist)), 409);
}

TEST_F(ApiTest, ACameraShowsItsSettingsPropertiesAndEntry) {
  const TestReply reply = Send("GET", std::string(kDefaultFolder));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Value camera = Json(reply);
  EXPECT_EQ(camera["Name"], Value("Default Folder"));
  EXPECT_EQ(camera["SaveImage"], Value(true));
  EXPECT_EQ(camera["ProfileSupport"], Value(false));
  EXPECT_EQ(camera["ProfileToUse"], Value(""));
  EXPECT_TRUE(camera["ProfilesAvailable"].IsList());
  // The default camera came from no entry, unlike the one added below.
  EXPECT_TRUE(camera["Entry"].IsNull());
  EXPECT_THAT(reply.body, HasSubstr(R"("Name":"DeleteOnLoad")"));
  // A property carries its value twice, as text and in its own type: "false" and false.
  EXPECT_THAT(reply.body, HasSubstr(R"("Value":"false","TypedValue":false)"));

  const std::string folder = folder_.Path("drop");
  const TestReply added =
      Send("POST", "/cameras", fmt::format(R"({{"Type":"Folder","Target":"{}"}})", folder));
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_THAT(added.body, testing::EndsWith("}\n"));
  const Value entry = Json(added)["Entry"];
  EXPECT_EQ(entry["Target"], Value(folder));
  // Copied within the statement, since the parsed document is a temporary that ends with it.
  const std::string device_id(*Json(added)["DeviceId"].IfText());

  const TestReply listed = Send("GET", "/cameras");
  const Value cameras = Json(listed);
  ASSERT_EQ(cameras.Elements().size(), 2u);
  // In byte order of the identifiers, whichever the new camera's random one is.
  const std::string first(*cameras.At(0)["DeviceId"].IfText());
  const std::string second(*cameras.At(1)["DeviceId"].IfText());
  EXPECT_LT(first, second);
  EXPECT_TRUE(first == device_id || second == device_id) << listed.body;

  // Removing the camera removes its entry; removing it twice finds nothing.
  EXPECT_EQ(Send("DELETE", "/cameras/" + device_id).body, "\"\"");
  EXPECT_EQ(Send("GET", "/cameras/" + device_id).status, 404);
  EXPECT_EQ(Send("GET", "/entries").body, "[]");
}

TEST_F(ApiTest, SettingsChangeOnlyWithValuesOfTheirType) {
  const std::string camera(kDefaultFolder);
  // An empty object is a valid change that changes nothing. After that, `before` is the reference
  // for the refusals below.
  const Value before = Json(Send("GET", camera));
  ASSERT_EQ(Send("PUT", camera, "{}").status, 200);
  EXPECT_EQ(Json(Send("GET", camera)), before);

  // A present value of another type refuses the whole change, with the decoder's message.
  for (const std::string body :
       {R"({"Name":"Dock","Interval":"10"})", R"({"Name":5})", R"({"CaptureType":1.5})",
        R"({"Name":"Dock","Interval":1.5})", R"({"DrawDetectedAreaFrame":1})",
        R"({"Name":"Dock","CameraDeviceProperties":{}})"}) {
    // Some bodies put a valid name before the wrong value. The camera must still equal `before`,
    // which shows that the name was not stored on the way.
    const TestReply refused = Send("PUT", camera, body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_THAT(refused.body, HasSubstr("cannot unmarshal")) << body;
    EXPECT_EQ(Json(Send("GET", camera)), before) << body;
  }

  const TestReply changed =
      Send("PUT", camera,
           R"({"Name":"Dock","Interval":null,"SaveImage":null,"DrawDetectedAreaFrame":true})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  // Null counts as absent for a setting: Interval and SaveImage keep their values while the fields
  // beside them change.
  const Value after = Json(changed);
  EXPECT_EQ(after["Name"], Value("Dock"));
  EXPECT_EQ(after["Interval"], before["Interval"]);
  EXPECT_EQ(after["SaveImage"], Value(true));
  EXPECT_EQ(after["DrawDetectedAreaFrame"], Value(true));

  // One property that does not convert refuses the whole change.
  const TestReply refused = Send("PUT", camera, R"({"Name":"Quay","CameraDeviceProperties":[
      {"Name":"Folder","Value":"/in","PropertyType":0},
      {"Name":"DeleteOnLoad","TypedValue":5,"PropertyType":3}]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("unmatch type and data"));
  // Folder converts and comes first, while DeleteOnLoad does not take 5. The name is still Dock
  // from the change before and not Quay, so it is not stored ahead of the check on the properties.
  EXPECT_EQ(Json(Send("GET", camera))["Name"], Value("Dock"));

  // Null is a value of every type; a text value must read as its type.
  ASSERT_EQ(Send("PUT", camera, R"({"CameraDeviceProperties":[
      {"Name":"DeleteOnLoad","TypedValue":null,"PropertyType":3}]})")
                .status,
            200);
  // Read from the settings and not from the reply, to see what was stored: the one property that
  // was sent.
  EXPECT_EQ(MUST(app_->Settings().Get("ImageFolderDefault")).properties.size(), 1u);
  EXPECT_EQ(Send("PUT", camera, R"({"CameraDeviceProperties":[
      {"Name":"DeleteOnLoad","Value":"maybe","PropertyType":3}]})")
                .status,
            400);
  EXPECT_EQ(Send("PUT", camera, R"({"CameraDeviceProperties":[]})").status, 200);
  std::vector<std::string> many;
  // The `<=` makes one property more than the limit allows.
  for (size_t i = 0; i <= kMaxCameraProperties; ++i) {
    many.push_back(fmt::format(R"({{"Name":"p{}","Value":"x"}})", i));
  }
  const TestReply crowded =
      Send("PUT", camera, fmt::format(R"({{"CameraDeviceProperties":[{}]}})", Join(many, ",")));
  EXPECT_EQ(crowded.status, 400);
  EXPECT_THAT(crowded.body, HasSubstr("too many camera properties"));

  // Settings of a camera that is not there are stored ahead.
  const TestReply absent = Send("PUT", "/cameras/Camera127.0.0.5", R"({"Name":"Later"})");
  // The status is 404 although the name was stored, so the next line asks the settings directly.
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(MUST(app_->Settings().Get("Camera127.0.0.5")).name, "Later");
}

TEST_F(ApiTest, PicturesVideosAndTestsUseWhatTheCameraOffers) {
  const std::string camera(kDefaultFolder);
  const std::string jpeg = MUST(EncodeJpeg(image::Image({4, 3})));
  // Two pictures for the two captures that follow: the snapshot uses up one and the capture with
  // metadata the other, so that the snapshot in the table below finds none.
  MUST(WriteFile(JoinPath(app_->InputFolder(), "a.jpg"), jpeg));
  MUST(WriteFile(JoinPath(app_->InputFolder(), "b.jpg"), jpeg));

  const TestReply image = Send("GET", camera + "/snapshotImage");
  ASSERT_EQ(image.status, 200) << image.body;
  EXPECT_EQ(image.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(image.body.substr(0, 2), "\xFF\xD8");

  const TestReply both = Send("POST", camera + "/picture/capture", R"({"ReturnMetadata":true})");
  ASSERT_EQ(both.status, 200) << both.body;
  StringReader body(both.body);
  http::MultipartReader parts(body,
                              MUST(http::MultipartBoundary(both.headers.Get("Content-Type"))));
  ASSERT_TRUE(MUST(parts.NextPart()).has_value());
  // The metadata comes before the picture. ReadAll() gives the current part, not the rest of the
  // form.
  const Value metadata = MUST(json::Parse(MUST(ReadAll(parts))));
  EXPECT_EQ(metadata["DeviceId"], Value("ImageFolderDefault"));
  EXPECT_TRUE(ParseRfc3339(*metadata["CreateDate"].IfText()).has_value());

  // The rows run in order on the state left above. A duration of 301 is refused before the camera
  // is looked up, so even an absent camera gives 400 and not 404. A duration of 300 passes that
  // check and fails on the missing folder; with a folder given, it is the camera that cannot
  // record. The reset finds no stored settings yet and succeeds only after the PUT below.
  const struct {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"POST", camera + "/picture/capture", "", 400, R"({"error":"EOF"})"},
      {"GET", camera + "/snapshotImage", "", 500, ""},  // The folder is empty now.
      {"GET", camera + "/video", "", 500, "{\"error\":\"video streaming not supported\"}\n"},
      {"POST", "/cameras/Camera127.0.0.1/video/capture", R"({"Duration":301,"FolderPath":"/v"})",
       400, "{\"error\":\"duration must be a maximum of 300\"}\n"},
      {"POST", camera + "/video/capture", R"({"Duration":300})", 400,
       "{\"error\":\"output dir is required\"}\n"},
      {"POST", camera + "/video/capture", R"({"Duration":3,"FolderPath":"/v"})", 500,
       "{\"error\":\"video catpuring not supported\"}\n"},
      {"POST", camera + "/runTest", "", 200, R"({"Pass":true,"Failure":null})"},
      {"POST", camera + "/test", "", 200, R"("")"},
      {"POST", camera + "/reset", "", 500, R"({"error":"device info not found"})"},
      {"POST", "/cameras/Camera127.0.0.1/refresh", "", 404, "{\"error\":\"device not found\"}\n"},
  };
  for (const auto& [method, target, body, status, reply] : cases) {
    const TestReply answer = Send(method, target, body);
    EXPECT_EQ(answer.status, status) << method << " " << target << " " << answer.body;
    EXPECT_THAT(answer.body, StartsWith(reply)) << method << " " << target;
  }

  // A reset stores the kind's defaults over what was stored.
  ASSERT_EQ(Send("PUT", camera, R"({"Name":"Dock","SaveImage":false})").status, 200);
  const TestReply reset = Send("POST", camera + "/reset");
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(Json(reset)["Name"], Value("Default Folder"));
  EXPECT_EQ(Json(reset)["SaveImage"], Value(true));
  // The refresh must show the defaults that the reset stored, not the name Dock from before it.
  EXPECT_EQ(Json(Send("POST", camera + "/refresh"))["Name"], Value("Default Folder"));
}

// A USB camera's identifier holds its serial number, which may hold a "/" and other signs that a
// path must escape.
TEST(CameraPathTest, ACameraWhoseIdentifierHoldsASlashIsReachedEscaped) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  Configuration configuration;
  configuration.media.dir = folder.Path("media");
  configuration.model.dir = folder.Path("models");
  sqlite::Database database = MUST(OpenCameraDatabase(folder.Path("db/pellory_reg.db")));
  // The identifier is made of vendor, product and serial number: 046D, 081B and S/1?# give
  // Camera046D.081B.S/1?#.
  auto bus = std::make_shared<uvc::FakeUvc>(std::vector<uvc::FakeCamera>{
      {.descriptor = {.vid = 0x046D, .pid = 0x081B, .sn = "S/1?#", .pname = "Slashed"}}});
  std::vector<std::unique_ptr<Watcher>> watchers;
  watchers.push_back(std::make_unique<UvcWatcher>(bus->Factory()));
  App app(configuration, database, std::move(watchers));
  app.Start();
  app.Started();
  const http::Router routes = VideoRoutes(app);
  // The signs /, ? and # are written %2F, %3F and %23. A bare ? would begin the query and a bare #
  // the fragment, and the identifier would be cut there.
  const std::string path = "/cameras/Camera046D.081B.S%2F1%3F%23";
  // The camera is listed once the watcher has found it, which may be after Started() returns, so
  // the test waits before it asks for the camera by its identifier.
  ASSERT_TRUE(Eventually(
      [&] { return Call(routes, "GET", "/cameras").body.find("S/1?#") != std::string::npos; }));
  const TestReply reply = Call(routes, "GET", path);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, HasSubstr(R"("DeviceId":"Camera046D.081B.S/1?#")"));
  EXPECT_EQ(Call(routes, "PUT", path, R"({"Name": "Porch"})").status, 200);
  // With a bare slash the identifier ends at S and the rest becomes a further path segment, so no
  // camera answers.
  EXPECT_EQ(Call(routes, "GET", "/cameras/Camera046D.081B.S/1%3F%23").status, 404);
  // Stops the app while the bus, database and folder are still there.
  app.Stop();
}

TEST(PictureRepliesTest, APictureComesAsAFileOrWithItsMetadata) {
  // The first bytes of a JPEG are enough here: the type is judged by them, and the rest need not
  // decode.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 rest of a picture";
  EXPECT_EQ(PictureFileName("snapshot", jpeg), "snapshot.jpg");
  // Bytes of no known format get no extension, but the dot stays.
  EXPECT_EQ(PictureFileName("result", "plain"), "result.");

  const http::Handler file = [&](http::Request& request) {
    return PictureResponse(request, "snapshot", jpeg);
  };
  const TestReply served = Call(file, "GET", "/");
  EXPECT_EQ(served.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_FALSE(served.headers.Get("Last-Modified").empty());
  EXPECT_EQ(served.headers.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(served.body, jpeg);

  const http::Response both = MUST(MultipartPictureResponse(R"({"DeviceId":"Cam1"})", jpeg));
  const std::string type(both.headers.Get("Content-Type"));
  // Sixty hexadecimal digits stay within the 70 characters that MIME allows for a boundary.
  EXPECT_THAT(type, testing::MatchesRegex("multipart/form-data; boundary=[0-9a-f]{60}"));
  StringReader body(both.body);
  http::MultipartReader parts(body, MUST(http::MultipartBoundary(type)));
  // The parts come in a fixed order, metadata first, and each is read out before the next is asked
  // for.
  const http::PartHead metadata = MUST(parts.NextPart()).value();
  EXPECT_EQ(metadata.headers.Get("Content-Disposition"), "form-data; name=\"metadata\"");
  EXPECT_EQ(metadata.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(MUST(ReadAll(parts)), R"({"DeviceId":"Cam1"})");
  const http::PartHead snapshot = MUST(parts.NextPart()).value();
  EXPECT_EQ(snapshot.headers.Get("Content-Disposition"),
            "form-data; name=\"snapshot\"; filename=\"snapshot.jpg\"");
  EXPECT_EQ(snapshot.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(MUST(ReadAll(parts)), jpeg);
}

// A camera's error page, or a page dropped into a watched folder, is never served for a browser to
// run: only the bytes of a picture format go out with its type.
TEST(PictureRepliesTest, BytesOfNoPictureFormatAreServedAsBytesThatNoBrowserSniffs) {
  // The signature alone makes a PNG or GIF. The page, the SVG and empty content fall back to plain
  // bytes; an SVG is a picture too, but as XML it can carry script.
  const struct {
    std::string_view content;
    std::string_view type;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n rest", "image/png"},
      {"GIF89a rest", "image/gif"},
      {"<html><script>alert(1)</script></html>", "application/octet-stream"},
      {"<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>",
       "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [content, type] : cases) {
    const http::Handler file = [&](http::Request& request) {
      return PictureResponse(request, "snapshot", std::string(content));
    };
    const TestReply served = Call(file, "GET", "/");
    EXPECT_EQ(served.headers.Get("Content-Type"), type) << content;
    // Expected for real pictures as well: the header tells a browser to keep to the declared type.
    EXPECT_EQ(served.headers.Get("X-Content-Type-Options"), "nosniff") << content;
    EXPECT_EQ(served.body, content);

    const http::Response both = MUST(MultipartPictureResponse("{}", std::string(content)));
    StringReader body(both.body);
    http::MultipartReader parts(body,
                                MUST(http::MultipartBoundary(both.headers.Get("Content-Type"))));
    // Passes over the metadata; the picture in the second part must get the same type as in the
    // plain reply.
    MUST(parts.NextPart());
    EXPECT_EQ(MUST(parts.NextPart()).value().headers.Get("Content-Type"), type) << content;
  }
}

}  // namespace
}  // namespace velmor::video

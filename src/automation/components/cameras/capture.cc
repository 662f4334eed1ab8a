#include <algorithm>

#include "automation/components/cameras/cameras.h"
#include "automation/components/cameras/file_names.h"
#include "automation/engine/contract/data_files.h"
#include "automation/managers/requests.h"
#include "base/file.h"
#include "base/path.h"
#include "base/stamped_file.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"
#include "net/path_segment.h"

namespace velmor::action {
namespace {

constexpr int64_t kMaxShots = 5;
constexpr int64_t kIntervalLimitSeconds = 300;
constexpr int64_t kMaxVideoSeconds = 240;
constexpr Duration kVideoAllowance = 60s;  // For what the video manager does besides recording.

struct PhotoMetadata {
  std::string device_id;

  static constexpr auto kFields = Fields(Field("DeviceId", &PhotoMetadata::device_id));
};

struct Photo {
  PhotoMetadata metadata;
  std::string file_name;
  std::string bytes;
};

struct VideoRequest {
  int64_t seconds = 0;
  std::string folder;
  std::string file_name;  // When it is empty, the video manager chooses one.

  static constexpr auto kFields =
      Fields(Field("Duration", &VideoRequest::seconds), Field("FolderPath", &VideoRequest::folder),
             Field("Filename", &VideoRequest::file_name));
};

struct Video {
  std::string path;

  static constexpr auto kFields = Fields(Field("FilePath", &Video::path));
};

// The folder that "SaveTo" names.
class Destination {
 public:
  Destination(const Helper& helper, std::string_view name)
      : folder_(helper.DataCanonicalPath(name)),
        data_root_(helper.DataRoot()),
        is_absolute_(IsAbsolutePath(name)) {}

  const std::string& Folder() const { return folder_; }
  Status Create() const { return MakeFolders(folder_, kDataFolderMode); }

  // A stored file's path as it is passed on: relative to the data folder if the name was.
  std::string Show(const std::string& path) const {
    return is_absolute_ ? path : RelativePath(data_root_, path).value_or("");
  }

 private:
  std::string folder_;
  std::string data_root_;
  bool is_absolute_;
};

Result<std::string> CameraRoute(std::string_view camera, std::string_view operation) {
  const std::string segment = TRY(net::EscapeIdentifier(camera));
  return fmt::format("api/cameras/{}/{}", segment, operation);
}

Result<Photo> ParsePhoto(const http::Reply& reply) {
  const http::MediaType media = TRY(http::MediaType::Parse(reply.headers.Get("Content-Type")));
  if (!media.type.starts_with("multipart/")) return Error("expect multipart content");

  StringReader body(reply.body);
  http::MultipartReader parts(body, media.Parameter("boundary"));
  Photo photo;
  while (const std::optional<http::PartHead> part = TRY(parts.NextPart())) {
    if (EqualsIgnoreCase(part->name, "metadata")) {
      const std::string text = TRY(ReadAll(parts), "decode metadata");
      photo.metadata = TRY(json::DecodeFirst<PhotoMetadata>(text), "decode metadata");
    } else if (EqualsIgnoreCase(part->name, "snapshot")) {
      photo.file_name = part->file_name;
      photo.bytes = TRY(ReadAll(parts), "read snapshot");
    }
  }
  return photo;
}

// Gives the path of the stored picture.
Result<std::string> TakePhoto(const Context& context, const std::string& camera,
                              const Destination& destination) {
  const web::Request request = managers::NewRequest(installation::kControlManager, "GET",
                                                    TRY(CameraRoute(camera, "snapshot")));
  const Photo photo = TRY(ParsePhoto(TRY(managers::FetchSuccess(context, request))));
  if (photo.bytes.empty()) return Error("no content");

  TRY(destination.Create());  // It may have been tidied away since the last shot.
  File file =
      TRY(CreateStampedFile(context, destination.Folder(),
                            FileNamePart(camera) + Extension(photo.file_name), kDataFileMode));
  TRY(file.Write(photo.bytes));
  TRY(file.Close());
  return file.Path();
}

Result<Video> TakeVideo(const Context& context, std::string_view camera,
                        const VideoRequest& order) {
  const std::string route = TRY(CameraRoute(camera, "video/capture"));
  web::Request request = TRY(managers::NewJsonPost(installation::kControlManager, route, order));
  request.timeout = std::chrono::seconds(std::max<int64_t>(order.seconds, 0)) + kVideoAllowance;

  const http::Reply reply = TRY(web::Fetch(context, request), "take video");
  if (!reply.IsSuccess()) return managers::ErrorFromResponse(reply);
  return TRY(json::DecodeFirst<Video>(reply.body), "decode response");
}

}  // namespace

Outcome CameraTakePhotos(Helper& helper, Payload& /*input*/) {
  const Properties& properties = helper.GetProperties();
  const std::string camera = TRY(properties.GetStringRequired("DeviceId"));
  const int64_t shots = TRY(properties.GetIntRequired("Shots"));
  const int64_t interval = TRY(properties.GetIntRequired("Interval"));
  const Destination destination(helper, TRY(properties.GetStringRequired("SaveTo")));

  if (shots < 1 || shots > kMaxShots) return Error("number of photos taken must be between 1-5");
  if (interval >= kIntervalLimitSeconds) return Error("interval must be lower than 300s");
  TRY(destination.Create());

  // A shot that fails does not keep the later ones from being taken.
  const Context& context = helper.GetContext();
  TextList paths;
  Status first_failure;
  Deadline planned = std::chrono::steady_clock::now();
  for (int64_t shot = 0; shot < shots; ++shot) {
    if (!context.Sleep(planned - std::chrono::steady_clock::now())) {
      paths.clear();
      break;
    }
    planned = DeadlineAfter(std::chrono::seconds(std::max<int64_t>(interval, 0)));

    if (const Result<std::string> path = TakePhoto(context, camera, destination)) {
      paths.push_back(destination.Show(*path));
    } else if (first_failure) {
      first_failure = path.error();
    }
  }
  TRY(first_failure);
  return NewPayload(paths);
}

Outcome CameraTakeVideo(Helper& helper, Payload& /*input*/) {
  const Properties& properties = helper.GetProperties();
  const std::string camera = TRY(properties.GetStringRequired("DeviceId"));
  const int64_t seconds = TRY(properties.GetIntRequired("VideoLength"));
  const Destination destination(helper, TRY(properties.GetStringRequired("SaveTo")));
  const bool auto_naming = TRY(properties.GetBoolRequired("AutoNaming"));

  if (seconds > kMaxVideoSeconds) {
    return Error("length must be <= 240. Please consider using other component for longer video");
  }
  TRY(destination.Create());

  const VideoRequest order{seconds, destination.Folder(),
                           auto_naming ? "" : properties.GetStringDefault("Filename")};
  const Video video = TRY(TakeVideo(helper.GetContext(), camera, order));
  return NewPayload(destination.Show(video.path));
}

}  // namespace velmor::action

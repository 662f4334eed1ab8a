/*
 * Plays a web address or a local file on a cast device by running the program castrin. Chromecast
 * first turns the name into a URL and a content type, either by asking the URL's server or by
 * having the app service publish the file. It then gets the process-wide CastManager, which finds
 * the device's address and runs the tool. Addresses are shared by the casts of the process, and a
 * semaphore guards them.
 */
#include "automation/components/cast/cast.h"

#include <map>

#include "automation/managers/requests.h"
#include "automation/web/component_requests.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/program_path.h"
#include "net/http/media_type.h"
#include "net/mdns/cast_device.h"
#include "platform/installation/services.h"

namespace velmor {
EmbeddedFiles CastFamilyFiles();
}

namespace velmor::action {
namespace {

// Ten minutes, for when "TempURLPeriod" is not set.
constexpr int64_t kDefaultUrlPeriodMilliseconds = 600'000;

struct Media {
  std::string url;
  std::string content_type;
};

struct TemporaryUrlRequest {
  std::string filename;
  int64_t period = 0;

  static constexpr auto kFields = Fields(Field("filename", &TemporaryUrlRequest::filename),
                                         Field("period", &TemporaryUrlRequest::period));
};

// Knows the cast tool, and the devices that have been found since the process started.
class CastManager : public GeneralManager {
 public:
  explicit CastManager(std::string tool) : tool_(std::move(tool)) {}

  // The first cast of the process decides where the tool lies.
  static Result<std::shared_ptr<CastManager>> Of(Helper& helper) {
    // Looks for the tool in the folder that "CastrinDir" names, or else beside the running
    // program.
    const auto make = [&]() -> Result<std::shared_ptr<GeneralManager>> {
      std::string folder = helper.GetProperties().GetStringDefault("CastrinDir");
      if (folder.empty()) {
        folder = TRY(ProgramFolder(), "failed to get own process path");
      }
      return std::make_shared<CastManager>(JoinPath(folder, "castrin"));
    };
    // The cast is not checked at run time, so nothing but a CastManager may be stored under
    // "$cast$".
    return std::static_pointer_cast<CastManager>(TRY(helper.GetGeneralManager("$cast$", make)));
  }

  Status LoadMedia(const Context& context, const std::string& device, const Media& media) {
    const std::string address = TRY(Discover(context, device), "failed to discover device");
    const Command command{{tool_, "load", "-d", address, "-c", media.content_type, media.url}};
    TRY(CommandOutput(context, command), "failed to execute castrin for loading media");
    return {};
  }

 private:
  Result<std::string> Discover(const Context& context, const std::string& device) {
    // The permit is held until the return, so it covers the discovery as well as every use of the
    // map.
    const Semaphore::Permit turn = TRY(discovery_.Acquire(context));
    if (!addresses_.contains(device)) {
      // A failed discovery returns before anything is stored, so the next cast to the device tries
      // again. An address once found is not looked up anew.
      addresses_.emplace(device, TRY(mdns::DiscoverCastDevice(context, device)));
    }
    return addresses_[device];
  }

  const std::string tool_;
  Semaphore discovery_;
  std::map<std::string, std::string> addresses_;
};

// The tool plays what is no such address as a file of its own, and takes what begins with a dash
// as an option.
bool IsWebUrl(std::string_view name) {
  return name.starts_with("https://") || name.starts_with("http://");
}

Result<Media> DescribeUrl(const Helper& helper, const std::string& url) {
  // HEAD asks for the headers alone, so the media itself is not loaded just to learn its type.
  const http::Reply reply =
      TRY(web::Fetch(helper.GetContext(), web::NewRequest(helper, "HEAD", url)),
          "failed to get content-type");
  Media media{url, std::string(reply.headers.Get("Content-Type"))};
  if (media.content_type.empty()) return Errorf("failed to get content-type: {}", url);
  return media;
}

// Has the app service offer the file for a while.
Result<Media> PublishFile(const Helper& helper, const std::string& name) {
  std::string content_type = http::TypeByExtension(Extension(name));
  if (content_type.empty()) return Errorf("failed to find content-type: {}", name);
  const std::string path = helper.DataCanonicalPath(name);
  if (!FileExists(path)) return Errorf(kErrNotFound, "not found: {}", path);

  // The order names the file by its canonical path and does not carry its content.
  const TemporaryUrlRequest order{
      path, helper.GetProperties().GetIntDefault("TempURLPeriod", kDefaultUrlPeriodMilliseconds)};
  const web::Request request =
      TRY(managers::NewJsonPost(installation::kAppService, "ferrodin/tempurls", order));
  http::Reply reply = TRY(web::Fetch(helper.GetContext(), request), "failed to get tempurl");
  // The body of the reply is itself the URL, and is handed to the tool as it stands, so anything
  // else is refused here.
  if (!reply.IsSuccess() || !IsWebUrl(reply.body)) {
    return Error("failed to get tempurl: invalid response");
  }
  return Media{std::move(reply.body), std::move(content_type)};
}

Outcome Chromecast(Helper& helper, Payload& input) {
  const std::string device = TRY(helper.GetProperties().GetStringRequired("Device"));
  const std::string name = TRY(helper.GetProperties().GetStringRequired("Filename"));
  // The media is settled first, so a missing file or an unknown type fails before any device is
  // searched for.
  const Media media = TRY(IsWebUrl(name) ? DescribeUrl(helper, name) : PublishFile(helper, name));

  const std::shared_ptr<CastManager> manager = TRY(CastManager::Of(helper));
  TRY(manager->LoadMedia(helper.GetContext(), device, media));
  return input;
}

}  // namespace

Family CastFamily() {
  return {.kinds = {{"Chromecast", Chromecast}},
          .specification = CastFamilyFiles().front().content};
}

}  // namespace velmor::action

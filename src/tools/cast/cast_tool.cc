#include "tools/cast/cast_tool.h"

#include "base/options/command.h"
#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/http/client/client.h"
#include "net/http/media_type.h"
#include "net/mdns/cast_device.h"
#include "platform/installation/version.h"
#include "tools/cast/device.h"
#include "tools/cast/file_server.h"

namespace velmor::cast {
namespace {

constexpr std::string_view kMediaReceiver = "CC1AD845";
constexpr std::string_view kVideoSiteReceiver = "233637DE";

void Log(std::string_view text) {
  fmt::print(stderr, "{} {}\n", FormatTime(Time::Now(), "2006/01/02 15:04:05"), text);
}

Result<Device> OpenDevice(const Arguments& arguments, const Surroundings& surroundings) {
  const std::string address =
      TRY(mdns::DiscoverCastDevice({}, arguments.Text("device")), "failed to discover cast device");
  return TRY(Device::Connect({}, address, surroundings.answer_timeout), "failt to new device");
}

Result<std::string> ContentTypeOfUrl(const std::string& url) {
  const http::ClientRequest request{.method = "HEAD", .url = url};
  TRY(http::CheckRequest(request), "failed to new request");
  const http::Client client({.proxy = http::ProxyChooser::FromEnvironment()});
  std::string type(
      TRY(client.Fetch({}, request), "failed to head request").headers.Get("Content-Type"));
  if (type.empty()) return Errorf("failed to get content type for URL: {}", Quote(url));
  return type;
}

Result<std::string> ContentTypeOfFile(const std::string& path) {
  std::string type = http::TypeByExtension(Extension(path));
  if (type.empty()) return Errorf("failed to get content type for file: {}", Quote(path));
  return type;
}

Status LoadMedia(const Arguments& arguments, const Surroundings& surroundings) {
  const std::string& media = arguments.words.front();
  const bool is_url = media.starts_with("http://") || media.starts_with("https://");
  std::string content_type = arguments.Text("contenttype");
  if (content_type.empty()) {
    content_type = TRY(is_url ? ContentTypeOfUrl(media) : ContentTypeOfFile(media));
  }

  std::optional<FileServer> file;
  if (!is_url) {
    file = TRY(ServeFile(arguments.Integer("serverport"), media, Log));
    Log("HTTP server started: " + Quote(file->url));
  }

  Device device = TRY(OpenDevice(arguments, surroundings));
  TRY(device.Launch(kMediaReceiver), "failed to launch");
  const Status loaded = device.Load(file ? file->url : media, content_type);
  // The device may go on fetching for as long as the media plays.
  if (file && (loaded || loaded.Is(kErrNoAnswer))) TRY(file->server->Shutdown());
  TRY(loaded, "failed to load");
  return {};
}

Status PlayYoutube(const Arguments& arguments, const Surroundings& surroundings) {
  const std::string video_id = TRY(ParseVideoId(arguments.words.front()));
  Device device = TRY(OpenDevice(arguments, surroundings));
  TRY(device.Launch(kVideoSiteReceiver), "failed to launch");
  const std::string screen_id = TRY(device.GetScreenId(), "failed to get screen id");
  return PlayVideo({}, surroundings.video_site_url, screen_id, video_id);
}

}  // namespace

int RunCastTool(std::span<const std::string> words, const Surroundings& surroundings) {
  const auto logged = [&](Status (*command)(const Arguments&, const Surroundings&)) {
    return [&surroundings, command](const Arguments& arguments) {
      const Status outcome = command(arguments, surroundings);
      if (!outcome) Log(outcome.error().Text());
      // A slow device may still play, so silence is not counted as a failure.
      return outcome.Is(kErrNoAnswer) ? Status() : outcome;
    };
  };
  const Option device{.name = "device", .help = "chromecast device", .letter = 'd'};
  const CommandTree tree{
      .root = {.use = "castrin", .summary = "Velmor Chromecast Component Supporter"},
      .commands = {
          VersionCommand(installation::BuildVersion()),
          {.use = "load [filename or URL]",
           .summary = "load media file",
           .options = {device,
                       {.name = "contenttype", .help = "Content Type", .letter = 'c'},
                       {"serverport", Option::kInteger, "Server Port", "0", 'p'}},
           .check = ExactlyWords(1),
           .run = logged(LoadMedia)},
          {.use = "youtube [videoID]",
           .summary = "play Youtube",
           .options = {device},
           .check = ExactlyWords(1),
           .run = logged(PlayYoutube)},
      }};

  const Status outcome = RunCommand(tree, words);
  if (outcome) return EXIT_SUCCESS;
  fmt::print(stderr, "{}\n", outcome.error());
  return EXIT_FAILURE;
}

}  // namespace velmor::cast

// The video manager: finds cameras, keeps their settings, bindings and manual entries, runs the
// models of its model folder on their pictures and serves its REST API. "cli" is its diagnosis
// console.

#include <iostream>

#include "base/image/decode.h"
#include "base/memory_account.h"
#include "base/options/options.h"
#include "devices/video/api/routes.h"
#include "devices/video/app/app.h"
#include "devices/video/cameras/onvif/onvif_core.h"
#include "devices/video/console/console.h"
#include "devices/video/discovery/watchers.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/store/camera_database.h"
#include "platform/daemon/manager.h"
#include "platform/installation/services.h"

namespace velmor::video {
namespace {

constexpr ManagerProgram kProgram{
    .name = kProgramName,
    .service = {installation::kVideoManager.id, "Velmor Video Manager", "Velmor Video Manager."},
    .log_category = "video",
    .title = "Video Manager",
    .server_name = "wvm",
};

// Its requests hold pictures, which have a room of their own, larger than a request's default
// share: a request may take all of it, and the others a little beside.
constexpr size_t kPictureBytes = image::kMaxPixelsAtOnce * 4;
constexpr size_t kRequestShare = kPictureBytes + (size_t{32} << 20);
constexpr size_t kRequestRoom = kPictureBytes + (size_t{128} << 20);

Status Run(const Context& context) {
  MemoryRoom::Process().Resize(kRequestRoom, kRequestShare);
  const Configuration& settings = Configuration::Get();
  TRY(SetUpManager(kProgram, settings.log,
                   {settings.listen.cert_path, settings.database.path, settings.config.path,
                    settings.model.dir}),
      "failed to setup");

  TraceSoapExchanges();
  const sqlite::Database database = TRY(OpenCameraDatabase(settings.DbFilePath()));
  App app(settings, database, CameraWatchers());
  app.Start();
  // The default folder camera and the cameras of manual entries come once the API answers.
  ServeApi(context, kProgram, VideoRoutes(app),
           {.listen = settings.listen,
            .on_started = [&app] { app.Started(); },
            .on_stopping = [&app] { app.StopReadings(); }});
  app.Stop();
  return {};
}

// "cli" alone gives the console an empty command, which it refuses as any unknown one.
int RunConsole(std::span<const std::string> words) {
  console::Console console(std::cout, std::cerr);
  const std::string name = words.empty() ? std::string() : words[0];
  return console.Check(name, words.empty() ? words : words.subspan(1));
}

}  // namespace
}  // namespace velmor::video

int main(int argc, char** argv) {
  const std::vector<std::string> words = velmor::CommandLineWords(argc, argv);
  if (!words.empty() && words[0] == "cli") {
    return velmor::video::RunConsole(std::span(words).subspan(1));
  }
  return velmor::RunManager(velmor::video::kProgram, words, velmor::video::Run);
}

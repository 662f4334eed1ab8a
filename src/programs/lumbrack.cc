// The video-analytics server manager: keeps the video-analytics servers and cameras that post
// events to the hub, binds their channels to the layout as virtual servers, and turns their events
// into readings for the trigger manager.

#include "base/options/options.h"
#include "devices/analytics/app.h"
#include "platform/daemon/manager.h"
#include "platform/installation/services.h"

namespace velmor::analytics {
namespace {

constexpr ManagerProgram kProgram{
    .name = "lumbrack",
    .service = {installation::kImageProcessingManager.id, "Velmor Image Processing Manager",
                "Velmor Image Processing Manager."},
    .log_category = "ivar",
    .title = "IVAR Manager",
    .server_name = "ivar",
};

Status Run(const Context& context) {
  const Configuration settings = Configuration::Load();
  TRY(SetUpManager(kProgram, settings.log,
                   {settings.listen.cert_path, settings.database.path, settings.config.path}),
      "failed to setup");
  const std::unique_ptr<App> app = TRY(App::Open(settings));
  ServeApi(context, kProgram, app->Routes(), {.listen = settings.listen, .write_timeout = 1200s});
  return {};
}

}  // namespace
}  // namespace velmor::analytics

int main(int argc, char** argv) {
  return velmor::RunManager(velmor::analytics::kProgram, velmor::CommandLineWords(argc, argv),
                            velmor::analytics::Run);
}

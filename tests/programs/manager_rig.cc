// The least that can stand in the managers' shell, with routes that make it log and wait.

#include "base/options/options.h"
#include "net/http/router.h"
#include "platform/daemon/manager.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/log/log.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"

namespace velmor {
namespace {

constexpr ManagerProgram kProgram{
    .name = "rig",
    .service = {installation::kVideoManager.id, "Velmor Rig", "Velmor Rig."},
    .log_category = "test.rig",
    .title = "Rig",
    .server_name = "rig",
};

struct Settings {
  ListenSettings listen = ListenSettings::For(installation::kVideoManager, 0);
  LogSettings log = LogSettings::For(kProgram.name);
  ConfigFileSettings config{installation::ConfigPath("rig"), "config%s.json"};

  static constexpr auto kFields =
      Fields(Field("Listen", &Settings::listen), Field("Log", &Settings::log));
};

http::Router Routes() {
  http::Router router;
  router.Use(JsonErrors());
  router.Get("/health", ServeHealth);
  router.Post("/log", [](http::Request& request) -> Result<http::Response> {
    log::With("field", request.QueryValue("field")).Warn("{}", TRY(request.ReadBody()));
    return EmptyJsonResponse();
  });
  router.Post("/encrypt", [](http::Request& request) -> Result<http::Response> {
    return JsonResponse(TRY(installation::EncryptPassword(TRY(request.ReadBody()))));
  });
  router.Get("/wait", [](http::Request& request) {
    log::Info("waiting");
    request.GetContext().Wait();
    log::Info("waited");
    return EmptyJsonResponse();
  });
  return router;
}

Status Run(const Context& context) {
  Settings settings;
  LoadManagerSettings(settings.config.FilePath(), settings);
  TRY(SetUpManager(kProgram, settings.log, {}), "failed to setup");
  TRY(installation::UserCertificateSubject());
  ServeApi(context, kProgram, Routes(), {.listen = settings.listen});
  return {};
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  return velmor::RunManager(velmor::kProgram, velmor::CommandLineWords(argc, argv), velmor::Run);
}

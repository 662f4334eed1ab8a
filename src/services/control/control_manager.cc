#include "services/control/control_manager.h"

#include "net/tls.h"
#include "platform/bus/broker.h"
#include "platform/log/log.h"
#include "platform/proxy/proxy_config.h"
#include "services/control/app.h"
#include "services/control/routes.h"

namespace velmor::control {
namespace {

constexpr Duration kReadTimeout = 40s;

ApiOptions ServerOptions(const Configuration& config) {
  ApiOptions options{.listen = config.listen, .read_timeout = kReadTimeout, .on_stopping = [] {
                       log::Info("Control Manager is shutting down.");
                     }};
  if (config.client.use_client_certificates) {
    const std::string& folder = config.client.cert_path;
    options.client_roots = folder.empty() ? "" : net::ReadCertificateFolder(folder);
    log::Info("Client certificates verification is on.");
  }
  return options;
}

}  // namespace

Status Run(const Context& context) {
  const Configuration config = Configuration::Load();
  TRY(SetUpManager(kProgram, config.log,
                   {config.listen.cert_path, config.client.cert_path, config.db.path,
                    config.file.path, config.action_manager.id_map_dir}));
  if (const Status proxy = InitGlobalProxy(); !proxy) {
    log::Error("failed to initialize proxy: {}", proxy.error());
  }

  SettingsFile settings(installation::HubSettingsFile());
  TRY(settings.Init());
  log::Debug("Config loaded. Server UUID = {}", settings.Get().server_id);

  bus::Broker broker(bus::LoggerListener(log::ProcessLogger().NewLogger("control.mbroker")));
  TRY(broker.Listen());

  App app(config, settings, TRY(Stores::Open(config)));
  TRY(app.Start());
  ServeApi(context, kProgram, Routes(app), ServerOptions(config));
  return {};
}

}  // namespace velmor::control

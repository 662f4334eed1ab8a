#include "services/control/app.h"

namespace velmor::control {

Result<Stores> Stores::Open(const Configuration& config) {
  if (config.db.path.empty() && config.db.file_name.empty())
    return Error("DatabaseURI must be set");

  return Stores{};
}

App::App(const Configuration& configuration, SettingsFile& settings_file, Stores opened)
    : config(configuration), settings(settings_file), stores(std::move(opened)) {}

App::~App() {
  tasks.Cancel();
  scheduler.Close();
  tasks.Stop();
}

Status App::Start() {
  TRY(scheduler.Start());
  return {};
}

}  // namespace velmor::control

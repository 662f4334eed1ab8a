// Every feature of the control manager, made once and wired together. Only the start and the table
// of routes see this object: a feature is handed the few things that it uses.

#pragma once

#include <memory>

#include "base/cron/scheduler.h"
#include "base/result.h"
#include "base/task.h"
#include "platform/log/log.h"
#include "services/control/actions/action_backups.h"
#include "services/control/actions/action_store.h"
#include "services/control/bindings/fetcher.h"
#include "services/control/blobs/blob_store.h"
#include "services/control/calendars/calendar_store.h"
#include "services/control/configuration/configuration.h"
#include "services/control/configuration/external_auth.h"
#include "services/control/configuration/settings_file.h"
#include "services/control/coordinator/coordinator_link.h"
#include "services/control/datakinds/data_kind_cache.h"
#include "services/control/flags/shared_flags.h"
#include "services/control/groups/group_store.h"
#include "services/control/idmap/identifier_map.h"
#include "services/control/images/image_store.h"
#include "services/control/layout/binding_service.h"
#include "services/control/layout/layout_service.h"
#include "services/control/logs/log_folder.h"
#include "services/control/logs/logs_manager_client.h"
#include "services/control/mail/mailer.h"
#include "services/control/maintenance/maintenance.h"
#include "services/control/managers/managers.h"
#include "services/control/models/model_service.h"
#include "services/control/subscriptions/subscriptions.h"
#include "services/control/summaries/device_summaries.h"
#include "services/control/triggers/trigger_store.h"

namespace velmor::control {

// What can fail to open, and then keeps the control manager from starting.
struct Stores {
  static Result<Stores> Open(const Configuration& config);

  sqlite::Database layout;
  sqlite::Database assets;
  std::unique_ptr<storage::Storage> data_kinds;
};

// Each member may use those above it. No manager is called before Start().
struct App {
  // The configuration and the settings must outlive the object.
  App(const Configuration& configuration, SettingsFile& settings_file, Stores opened);
  ~App();  // Ends the jobs and tasks first, since they use the features.

  // Begins the recurring jobs and the work that follows every start.
  Status Start();

  const Configuration& config;
  SettingsFile& settings;
  Stores stores;
  cron::Scheduler scheduler;
  TaskGroup tasks;

  ExternalAuth external_auth{config.file.FilePath(), config.auth.use_external_auth};
  const Managers managers{config};
  BindingClients binding_clients{managers, config.ivar_manager};
  DataKindCache data_kinds{*stores.data_kinds, managers.DeviceManagers()};
  DeviceSummaries device_summaries{managers.DeviceManagers()};
  const LayoutStore layout_store{stores.layout};
  ImageStore images{config.images.path};
  const LayoutService layout{layout_store, binding_clients.fetcher, images};
  const BindingService bindings{layout_store, layout, binding_clients.fetcher, data_kinds};
  GroupStore groups{stores.layout, images};
  BlobStore blobs{stores.assets};
  const TriggerStore event_triggers{config.trigger_manager.events_dsn, ValidEventTrigger};
  const TriggerStore timer_triggers{config.trigger_manager.timers_dsn, ValidTimerTrigger};
  const Subscriptions subscriptions{layout,     bindings, binding_clients.mqtt,
                                    data_kinds, groups,   event_triggers};
  const CalendarStore calendars{config.trigger_manager.calendars_dsn};
  const ActionStore actions{config.action_manager.actions_dsn, managers.action};
  const BasePropertyStore base_properties{config.action_manager.base_properties_dsn,
                                          managers.action};
  ActionBackups action_backups{config.action_manager, actions, managers.action};
  IdentifierMap id_map{config.action_manager.id_map_path,
                       {layout_store, data_kinds, device_summaries},
                       managers.action};
  ModelFolder model_folder{config.model.dir};
  const ModelService models{model_folder, data_kinds, managers.video};
  SensorDatabase readings{config.SensorDataDbPath()};
  const StatusSources status_sources{layout, readings, actions};
  CoordinatorLink coordinator{settings, calendars};
  Maintenance maintenance{settings, {config.log.path, config.media.path}, readings, scheduler};
  const Mailer mailer{settings};
  const LogFolder log_folder{config.log.path};
  const LogsManagerClient logs_manager;
  SharedFlags shared_flags{config.file.path};
};

}  // namespace velmor::control

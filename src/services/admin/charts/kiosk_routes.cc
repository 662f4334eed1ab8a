#include "base/file.h"
#include "services/admin/charts/chart_routes.h"
#include "services/admin/files/file_routes.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/replies/gates.h"
#include "services/admin/store/files.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kWallpaperExtension = ".wallpaper";

http::Response Refuse(int code, std::string_view message, const Detail& cause = {}) {
  return Envelope::Failure(code, message).Log(cause).Put();
}

bool CanEditKioskSettings(const SignedInUser& user) {
  return user.role == "admin" || user.role == "maintainer" || user.role == "normal";
}

// The kiosk settings of the user's organisation; none when it has none.
Result<std::optional<SensorKioskSetting>> GetKioskSettings(const Executor& database,
                                                           const SignedInUser& user) {
  const std::optional<UserKioskSetting> row = TRY(database.Find<UserKioskSetting>(
      fmt::format("SELECT {} FROM {} WHERE username = ?", ColumnList<UserKioskSetting>(),
                  kUserKioskSettingTable),
      user.org_id));
  if (!row) return std::nullopt;
  return SensorKioskSetting::FromRow(*row);
}

// Gives `change` the stored settings of the user's organisation (the defaults when it has none)
// and stores what it leaves, all under the write lock, so that a change of other fields at the
// same time stays. Gives the stored settings.
Result<SensorKioskSetting> ChangeKioskSetting(
    const Database& database, const SignedInUser& user,
    const std::function<void(SensorKioskSetting&)>& change) {
  SensorKioskSetting settings;
  TRY(database.Transact([&](Connection& transaction) -> Status {
    const std::optional<SensorKioskSetting> stored = TRY(GetKioskSettings(transaction, user));
    settings = stored.value_or(SensorKioskSetting());
    change(settings);
    const UserKioskSetting row = settings.ToRow(user.org_id);
    if (stored) {
      TRY(Update(transaction, kUserKioskSettingTable, row, {"username"}, UpdateMode::kAll));
    } else {
      TRY(Insert(transaction, kUserKioskSettingTable, row));
    }
    return {};
  }));
  return settings;
}

std::string WallpaperDownloadPath(const SignedInUser& user) {
  return "kiosk/" + user.org_id + std::string(kWallpaperExtension);
}

http::Response GetSetting(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<std::optional<SensorKioskSetting>> settings =
      GetKioskSettings(service.store.Primary(), *caller.user);
  if (!settings) return Refuse(500, kMessageDatabase, settings.error());
  if (!*settings) return Refuse(404, kMessageNotFound);
  return SuccessReply(std::vector<SensorKioskSetting>{**settings});
}

http::Response SaveSetting(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  if (!CanEditKioskSettings(*caller.user)) return Refuse(403, kMessageForbidden);
  Result<SensorKioskSetting> body = BindJson<SensorKioskSetting>(request);
  if (!body) return Envelope::Failure(400, kMessageBadRequest, body.error()).LogPut();
  // Everything but the wallpaper, which has a route of its own.
  Result<SensorKioskSetting> saved = ChangeKioskSetting(
      service.store.Primary(), *caller.user, [&body](SensorKioskSetting& settings) {
        body->wallpaper_filename = std::move(settings.wallpaper_filename);
        body->wallpaper_mime_type = std::move(settings.wallpaper_mime_type);
        settings = *body;
      });
  if (!saved) return Refuse(500, kMessageDatabase, saved.error());
  return SuccessReply(std::vector<SensorKioskSetting>{*saved});
}

http::Response GetKioskWallpaperPath(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  Result<std::optional<SensorKioskSetting>> settings =
      GetKioskSettings(service.store.Primary(), *caller.user);
  if (!settings) return Refuse(500, kMessageDatabase, settings.error());
  if (!*settings || (*settings)->wallpaper_filename.empty() ||
      (*settings)->wallpaper_mime_type.empty()) {
    return Refuse(404, kMessageNotFound);
  }
  const std::string path = WallpaperDownloadPath(*caller.user);
  const std::string local = KioskLocalPath(service.store.Folders(), path);
  if (local.empty() || !FileExists(local)) {
    return Refuse(500, kMessageInternal, std::string("wallpaper file missing"));
  }
  return SuccessReply(std::vector<PathItem>{{"/download/" + path}});
}

http::Response UploadKioskWallpaper(http::Request& request, ServiceContext& service) {
  AccessGate caller = RequireAuthenticated(service.access, request);
  if (!caller) return std::move(caller.refusal);
  if (!CanEditKioskSettings(*caller.user)) return Refuse(403, kMessageForbidden);
  BoundUpload bound = BindFileUpload(request, false);
  if (!bound.upload) return std::move(bound.refusal);
  if (const Result<SensorKioskSetting> saved =
          ChangeKioskSetting(service.store.Primary(), *caller.user,
                             [&bound](SensorKioskSetting& settings) {
                               settings.wallpaper_filename = bound.upload->file_name;
                               settings.wallpaper_mime_type = bound.upload->mime_type;
                             });
      !saved) {
    return Refuse(500, kMessageDatabase, saved.error());
  }
  const std::string local =
      KioskLocalPath(service.store.Folders(), WallpaperDownloadPath(*caller.user));
  if (local.empty()) return Refuse(500, kMessageInternal, std::string("no kiosk folder"));
  if (!WriteContent(*bound.upload, local)) return Refuse(500, kMessageInternal);
  return Envelope(200, kMessageSuccess).Put();
}

}  // namespace

UserKioskSetting SensorKioskSetting::ToRow(const std::string& organization) const {
  return {.username = organization,
          .chart_color = chart.color,
          .chart_opacity = chart.opacity,
          .banner_color = banner.color,
          .banner_opacity = banner.opacity,
          .title_text = title.text,
          .title_color = title.color,
          .title_font_name = title.font_name,
          .title_alignment = title.alignment,
          .title_font_size = title.font_size,
          .subtitle_text = sub_title.text,
          .subtitle_color = sub_title.color,
          .subtitle_font_name = sub_title.font_name,
          .subtitle_alignment = sub_title.alignment,
          .subtitle_font_size = sub_title.font_size,
          .desc_text = desc.text,
          .desc_color = desc.color,
          .desc_font_name = desc.font_name,
          .desc_alignment = desc.alignment,
          .desc_font_size = desc.font_size,
          .logo = {.bytes = logo.data},
          .wallpaper_filename = wallpaper_filename,
          .wallpaper_mime_type = wallpaper_mime_type,
          .view_mode = view_mode,
          .layout_column = layout_column,
          .layout_row = layout_row,
          .slide_duration = slide_duration,
          .transition = transition};
}

SensorKioskSetting SensorKioskSetting::FromRow(const UserKioskSetting& row) {
  return {.chart = {.color = row.chart_color, .opacity = row.chart_opacity},
          .banner = {.color = row.banner_color, .opacity = row.banner_opacity},
          .title = {.text = row.title_text,
                    .color = row.title_color,
                    .font_name = row.title_font_name,
                    .font_size = row.title_font_size,
                    .alignment = row.title_alignment},
          .sub_title = {.text = row.subtitle_text,
                        .color = row.subtitle_color,
                        .font_name = row.subtitle_font_name,
                        .font_size = row.subtitle_font_size,
                        .alignment = row.subtitle_alignment},
          .desc = {.text = row.desc_text,
                   .color = row.desc_color,
                   .font_name = row.desc_font_name,
                   .font_size = row.desc_font_size,
                   .alignment = row.desc_alignment},
          .logo = {.data = row.logo.bytes},
          .wallpaper_filename = row.wallpaper_filename,
          .wallpaper_mime_type = row.wallpaper_mime_type,
          .view_mode = row.view_mode,
          .layout_column = row.layout_column,
          .layout_row = row.layout_row,
          .slide_duration = row.slide_duration,
          .transition = row.transition};
}

void AddKioskRoutes(http::Router& api, ServiceContext& service) {
  api.Get("/getKioskSettings",
          [&service](http::Request& request) { return GetSetting(request, service); });
  api.Post("/saveKioskSettings",
           [&service](http::Request& request) { return SaveSetting(request, service); });
  api.Get("/getKioskWallpaperPath",
          [&service](http::Request& request) { return GetKioskWallpaperPath(request, service); });
  api.Post("/uploadKioskWallpaper",
           [&service](http::Request& request) { return UploadKioskWallpaper(request, service); });
}

}  // namespace velmor::admin

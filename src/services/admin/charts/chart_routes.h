// The coordinator's sensor charts, saved chart definitions over the readings that hubs push, with
// their hubs, areas, layers and data kinds named from the managed hubs and the hubs' labels; and
// each organisation's kiosk settings with its wallpaper, under which the charts are shown.

#pragma once

#include <string>
#include <vector>

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/store/charts.h"
#include "value/record.h"

namespace velmor::admin {

struct SensorKioskBackground {
  std::string color;
  float opacity = 0;

  static constexpr auto kFields = Fields(Field("color", &SensorKioskBackground::color),
                                         Field("opacity", &SensorKioskBackground::opacity));
};

struct SensorKioskText {
  std::string text;
  std::string color;
  std::string font_name;
  int64_t font_size = 0;
  std::string alignment;

  static constexpr auto kFields =
      Fields(Field("text", &SensorKioskText::text), Field("color", &SensorKioskText::color),
             Field("fontName", &SensorKioskText::font_name),
             Field("fontSize", &SensorKioskText::font_size),
             Field("alignment", &SensorKioskText::alignment));
};

struct SensorKioskSetting {
  SensorKioskBackground chart;
  SensorKioskBackground banner;
  SensorKioskText title;
  SensorKioskText sub_title;
  SensorKioskText desc;
  Blob logo;
  std::string wallpaper_filename;
  std::string wallpaper_mime_type;
  std::string view_mode;
  int64_t layout_column = 0;
  int64_t layout_row = 0;
  int64_t slide_duration = 0;
  std::string transition;

  using S = SensorKioskSetting;
  static constexpr auto kFields =
      Fields(Field("chart", &S::chart), Field("banner", &S::banner), Field("title", &S::title),
             Field("subTitle", &S::sub_title), Field("desc", &S::desc), Field("logo", &S::logo),
             Field("wallpaperFilename", &S::wallpaper_filename),
             Field("wallpaperMimeType", &S::wallpaper_mime_type), Field("viewMode", &S::view_mode),
             Field("layoutColumn", &S::layout_column), Field("layoutRow", &S::layout_row),
             Field("slideDuration", &S::slide_duration), Field("transition", &S::transition));

  // The row of `organization`, and back.
  UserKioskSetting ToRow(const std::string& organization) const;
  static SensorKioskSetting FromRow(const UserKioskSetting& row);
};

// The routes of charts, and with them those of the kiosk settings and wallpaper.
void AddChartRoutes(http::Router& api, ServiceContext& service);
void AddKioskRoutes(http::Router& api, ServiceContext& service);

}  // namespace velmor::admin

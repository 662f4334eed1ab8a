#include "services/admin/store/database.h"
// Chart definitions of the coordinator's readings, kept for each user, and the kiosk settings of
// an organisation, under which its charts are shown.

#pragma once

#include <string>
#include <vector>

namespace velmor::admin {

struct UserSensorChart {
  std::string uuid;
  int64_t order = 0;
  std::string title;
  std::string desc;
  std::string chart_type;
  std::string hub_id;
  std::string area_id;
  std::string layer_id;
  std::string kind_id;
  std::string device_ids;  // Joined by tabs.
  Time from;
  Time to;
  std::string time_unit;
  bool pin = false;
  std::string dynamic_time;
  std::string history_data_type;
  int64_t history_data_number = 0;
  std::string username;

  static constexpr std::tuple kColumns{
      Column("uuid", &UserSensorChart::uuid),
      Column("order", &UserSensorChart::order),
      Column("title", &UserSensorChart::title, "text"),
      Column("desc", &UserSensorChart::desc, "text"),
      Column("chart_type", &UserSensorChart::chart_type),
      Column("hub_id", &UserSensorChart::hub_id),
      Column("area_id", &UserSensorChart::area_id),
      Column("layer_id", &UserSensorChart::layer_id),
      Column("kind_id", &UserSensorChart::kind_id),
      Column("device_ids", &UserSensorChart::device_ids, "text"),
      Column("from", &UserSensorChart::from),
      Column("to", &UserSensorChart::to),
      Column("time_unit", &UserSensorChart::time_unit),
      Column("pin", &UserSensorChart::pin),
      Column("dynamic_time", &UserSensorChart::dynamic_time),
      Column("history_data_type", &UserSensorChart::history_data_type),
      Column("history_data_number", &UserSensorChart::history_data_number),
      Column("username", &UserSensorChart::username)};

  // The devices are stored joined with kDeviceIdSeparator, which no device ID may hold.
  std::vector<std::string> GetDeviceIDs() const;
  void SetDeviceIDs(const std::vector<std::string>& ids);
};

inline constexpr std::string_view kDeviceIdSeparator = "\t";

// One organisation's kiosk, keyed by the organisation in `username`. Each group of settings has
// the group's prefix in its columns.
struct UserKioskSetting {
  std::string username;
  std::string chart_color;
  float chart_opacity = 0;
  std::string banner_color;
  float banner_opacity = 0;
  std::string title_text, title_color, title_font_name, title_alignment;
  int64_t title_font_size = 0;
  std::string subtitle_text, subtitle_color, subtitle_font_name, subtitle_alignment;
  int64_t subtitle_font_size = 0;
  std::string desc_text, desc_color, desc_font_name, desc_alignment;
  int64_t desc_font_size = 0;
  SqlBlob logo;
  std::string wallpaper_filename;
  std::string wallpaper_mime_type;
  std::string view_mode;
  int64_t layout_column = 0;
  int64_t layout_row = 0;
  int64_t slide_duration = 0;
  std::string transition;

  using K = UserKioskSetting;
  static constexpr std::tuple kColumns{Column("username", &K::username),
                                       Column("chart_color", &K::chart_color),
                                       Column("chart_opacity", &K::chart_opacity),
                                       Column("banner_color", &K::banner_color),
                                       Column("banner_opacity", &K::banner_opacity),
                                       Column("title_text", &K::title_text, "text"),
                                       Column("title_color", &K::title_color),
                                       Column("title_font_name", &K::title_font_name),
                                       Column("title_font_size", &K::title_font_size),
                                       Column("title_alignment", &K::title_alignment),
                                       Column("subtitle_text", &K::subtitle_text, "text"),
                                       Column("subtitle_color", &K::subtitle_color),
                                       Column("subtitle_font_name", &K::subtitle_font_name),
                                       Column("subtitle_font_size", &K::subtitle_font_size),
                                       Column("subtitle_alignment", &K::subtitle_alignment),
                                       Column("desc_text", &K::desc_text, "text"),
                                       Column("desc_color", &K::desc_color),
                                       Column("desc_font_name", &K::desc_font_name),
                                       Column("desc_font_size", &K::desc_font_size),
                                       Column("desc_alignment", &K::desc_alignment),
                                       Column("logo", &K::logo, "blob(16777216)"),
                                       Column("wallpaper_filename", &K::wallpaper_filename),
                                       Column("wallpaper_mime_type", &K::wallpaper_mime_type),
                                       Column("view_mode", &K::view_mode),
                                       Column("layout_column", &K::layout_column),
                                       Column("layout_row", &K::layout_row),
                                       Column("slide_duration", &K::slide_duration),
                                       Column("transition", &K::transition)};
};

inline constexpr std::string_view kUserSensorChartTable = "user_sensor_charts";
inline constexpr std::string_view kUserKioskSettingTable = "user_kiosk_settings";
TableDefinition UserSensorChartTable();
TableDefinition UserKioskSettingTable();

// Writes every column of the stored chart of the same UUID, in one change with the check that it
// is there: a chart deleted meanwhile is not made again, and fails this with kErrNotFound.
Status SaveChart(const Database& database, const UserSensorChart& chart);
// Removes the chart; one that is not there is no error.
Status DeleteChart(const Executor& database, std::string_view uuid);

}  // namespace velmor::admin

// Chart definitions of the coordinator's readings, kept for each user, and the kiosk settings of
// an organisation, under which its charts are shown.

#pragma once

#include <string>
#include <vector>

#include "base/sqlite/schema.h"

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
      sqlite::Column("uuid", &UserSensorChart::uuid),
      sqlite::Column("order", &UserSensorChart::order),
      sqlite::Column("title", &UserSensorChart::title),
      sqlite::Column("desc", &UserSensorChart::desc),
      sqlite::Column("chart_type", &UserSensorChart::chart_type),
      sqlite::Column("hub_id", &UserSensorChart::hub_id),
      sqlite::Column("area_id", &UserSensorChart::area_id),
      sqlite::Column("layer_id", &UserSensorChart::layer_id),
      sqlite::Column("kind_id", &UserSensorChart::kind_id),
      sqlite::Column("device_ids", &UserSensorChart::device_ids),
      sqlite::Column("from", &UserSensorChart::from),
      sqlite::Column("to", &UserSensorChart::to),
      sqlite::Column("time_unit", &UserSensorChart::time_unit),
      sqlite::Column("pin", &UserSensorChart::pin),
      sqlite::Column("dynamic_time", &UserSensorChart::dynamic_time),
      sqlite::Column("history_data_type", &UserSensorChart::history_data_type),
      sqlite::Column("history_data_number", &UserSensorChart::history_data_number),
      sqlite::Column("username", &UserSensorChart::username)};

  std::vector<std::string> GetDeviceIDs() const;
  void SetDeviceIDs(const std::vector<std::string>& ids);
};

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
  sqlite::Blob logo;
  std::string wallpaper_filename;
  std::string wallpaper_mime_type;
  std::string view_mode;
  int64_t layout_column = 0;
  int64_t layout_row = 0;
  int64_t slide_duration = 0;
  std::string transition;

  using K = UserKioskSetting;
  static constexpr std::tuple kColumns{
      sqlite::Column("username", &K::username),
      sqlite::Column("chart_color", &K::chart_color),
      sqlite::Column("chart_opacity", &K::chart_opacity),
      sqlite::Column("banner_color", &K::banner_color),
      sqlite::Column("banner_opacity", &K::banner_opacity),
      sqlite::Column("title_text", &K::title_text),
      sqlite::Column("title_color", &K::title_color),
      sqlite::Column("title_font_name", &K::title_font_name),
      sqlite::Column("title_font_size", &K::title_font_size),
      sqlite::Column("title_alignment", &K::title_alignment),
      sqlite::Column("subtitle_text", &K::subtitle_text),
      sqlite::Column("subtitle_color", &K::subtitle_color),
      sqlite::Column("subtitle_font_name", &K::subtitle_font_name),
      sqlite::Column("subtitle_font_size", &K::subtitle_font_size),
      sqlite::Column("subtitle_alignment", &K::subtitle_alignment),
      sqlite::Column("desc_text", &K::desc_text),
      sqlite::Column("desc_color", &K::desc_color),
      sqlite::Column("desc_font_name", &K::desc_font_name),
      sqlite::Column("desc_font_size", &K::desc_font_size),
      sqlite::Column("desc_alignment", &K::desc_alignment),
      sqlite::Column("logo", &K::logo, "blob(16777216)"),
      sqlite::Column("wallpaper_filename", &K::wallpaper_filename),
      sqlite::Column("wallpaper_mime_type", &K::wallpaper_mime_type),
      sqlite::Column("view_mode", &K::view_mode),
      sqlite::Column("layout_column", &K::layout_column),
      sqlite::Column("layout_row", &K::layout_row),
      sqlite::Column("slide_duration", &K::slide_duration),
      sqlite::Column("transition", &K::transition)};
};

inline constexpr std::string_view kUserSensorChartTable = "user_sensor_charts";
inline constexpr std::string_view kUserKioskSettingTable = "user_kiosk_settings";
sqlite::TableDefinition UserSensorChartTable();
sqlite::TableDefinition UserKioskSettingTable();

}  // namespace velmor::admin

/*
 * Draws a reading over the icon of its template. DrawTemplate finds the template by name, then
 * Draw decodes the icon, makes it the picture of a Canvas and passes that to the template's draw
 * function, which interprets the value and paints on it. The canvas also carries the colour asked
 * for, if any, which replaces the one that the draw function offers. A value that does not parse
 * fails the whole drawing.
 */
#include "automation/components/matrix/templates.h"

#include <algorithm>
#include <cmath>

#include "automation/components/matrix/drawing.h"
#include "base/embedded.h"
#include "base/image/decode.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor {
EmbeddedFiles MatrixIcons();
}

namespace velmor::matrix {
namespace {

using image::Color;

constexpr Color kBlack{0, 0, 0};
constexpr Color kWhite{255, 255, 255};
constexpr Color kLowColor{0, 0, 255};
constexpr Color kUsualColor{0, 128, 0};
constexpr Color kHighColor{255, 0, 0};
constexpr Color kOpenColor{255, 69, 58};
constexpr Color kClosedColor{5, 221, 113};

constexpr int kNumberBaseline = 15;
constexpr Point kDoorWordCorner{0, 9};

struct Canvas {
  Color ColorFor(Color automatic) const { return custom_color.value_or(automatic); }

  void Write(Point origin, std::string_view text, Color automatic, Face face = TemplateFace) {
    AddLabel(picture, origin, text, face, ColorFor(automatic));
  }

  image::Image picture;
  // Unset for the automatic colour. A transparent one counts as set, so an unknown colour name
  // leaves the bare icon.
  std::optional<Color> custom_color;
};

// Both bounds count as usual.
Color Rate(double value, double lowest_usual, double highest_usual) {
  // NaN fails both comparisons and so gets the usual colour.
  if (value < lowest_usual) return kLowColor;
  return value > highest_usual ? kHighColor : kUsualColor;
}

// Right-aligned in four characters. A reading that is no number, or infinite, is written "NaN",
// "Inf" or "-Inf", so that the letters of the face show it.
std::string FormatReading(double value, int decimals) {
  if (std::isnan(value)) return fmt::format("{:>4}", "NaN");
  if (std::isinf(value)) return fmt::format("{:>4}", value < 0 ? "-Inf" : "Inf");
  // Four is the least width, not the greatest: 5 with one decimal gives " 5.0", and 100 gives
  // "100.0".
  return fmt::format("{:4.{}f}", value, decimals);
}

// Three digits and a decimal do not fit; `column_from_100` decides which end is cut off.
void WriteWithDecimal(Canvas& canvas, double value, int column_from_100, Color automatic) {
  // "22.5" from column 2 ends at column 14. A minus sign takes three columns more, so "-12.5" has
  // to start at 0 to end at 15.
  int column = 2;
  if (value < 0) column = 0;
  if (value >= 100) column = column_from_100;
  canvas.Write({column, kNumberBaseline}, FormatReading(value, 1), automatic);
}

void WriteWhole(Canvas& canvas, double value, Color automatic) {
  // Four digits of three columns, with a gap after each, end at column 14.
  canvas.Write({0, kNumberBaseline}, FormatReading(value, 0), automatic);
}

void WriteTemperature(Canvas& canvas, double shown, double celsius) {
  // From column -1, "100.0" loses only the dark left column of its 1 and ends at column 15.
  WriteWithDecimal(canvas, shown, -1, Rate(celsius, 10, 30));
}

Status DrawCelsius(Canvas& canvas, std::string_view value) {
  const double degrees = TRY(ParseFloat(value));
  WriteTemperature(canvas, degrees, degrees);
  return {};
}

Status DrawFahrenheit(Canvas& canvas, std::string_view value) {
  const double degrees = TRY(ParseFloat(value));
  // The limits are in Celsius, so 50 and 86 degrees, which give exactly 10 and 30, still count as
  // usual.
  WriteTemperature(canvas, degrees, (degrees - 32) * 5 / 9);
  return {};
}

Status DrawHumidity(Canvas& canvas, std::string_view value) {
  const double percent = TRY(ParseFloat(value));
  // From column 4 the full stop of "100.0" falls on column 16, outside the picture, and "100" is
  // what shows.
  WriteWithDecimal(canvas, percent, 4, Rate(percent, 50, 90));
  return {};
}

Status DrawPressure(Canvas& canvas, std::string_view value) {
  const double hectopascals = TRY(ParseFloat(value));
  WriteWhole(canvas, hectopascals, Rate(hectopascals, 800, 1200));
  return {};
}

Status DrawCarbonDioxide(Canvas& canvas, std::string_view value) {
  const double parts_per_million = TRY(ParseFloat(value));
  WriteWhole(canvas, parts_per_million, Rate(parts_per_million, 800, 2000));
  return {};
}

Status DrawDoor(Canvas& canvas, std::string_view value) {
  // The first and last of the seven rows are dark, so from row 9 the letters fill rows 10 to 14.
  static const Mask kOpen{kDisplaySize.width, {0, 0x276E, 0x554A, 0x576A, 0x544A, 0x246A, 0}};
  static const Mask kClose{kDisplaySize.width, {0, 0x691B, 0x8AA2, 0x8A93, 0x8A8A, 0x6933, 0}};

  // The comparison is exact. Any other value, "Open" included, leaves the icon without a word and
  // is no failure.
  if (value == "1" || value == "true" || value == "open") {
    Paint(canvas.picture, kDoorWordCorner, kOpen, canvas.ColorFor(kOpenColor));
  } else if (value == "0" || value == "false" || value == "close") {
    Paint(canvas.picture, kDoorWordCorner, kClose, canvas.ColorFor(kClosedColor));
  }
  return {};
}

// Reads a date with a time of day, or a text of one of the `short_forms`. A value that carries a
// zone is shown in local time, and any other as it is written.
Result<Time> ParseMoment(std::string_view value,
                         std::initializer_list<std::string_view> short_forms) {
  std::vector<std::string_view> forms = {kLayoutRfc3339, "2006-01-02T15:04:05Z",
                                         "2006-01-02 15:04:05.999999999", kLayoutDateTime};
  forms.insert(forms.end(), short_forms);

  std::vector<std::string> tried;
  for (const std::string_view form : forms) {
    if (const Result<Time> moment = ParseTime(form, value)) {
      // The forms with a 'Z' are those that carry a zone. The first form that fits ends the
      // search.
      return Contains(form, 'Z') ? moment->Local() : *moment;
    }
    tried.push_back(Quote(form));
  }
  return Errorf("datetime string {} should be instead in one of the following formats: [{}]", value,
                Join(tried, ", "));
}

Status DrawDate(Canvas& canvas, std::string_view value) {
  const Time moment = TRY(ParseMoment(value, {kLayoutDate}));
  const std::string day = FormatTime(moment, "02");
  // The wide M takes columns 2 to 6, so "MAY" ends at column 14.
  canvas.Write({2, 6}, AsciiUpper(FormatTime(moment, "Jan")), kBlack, MonthFace);
  // The day has two digits, as in "01". Each is placed by itself, which leaves two dark columns
  // between them instead of one.
  canvas.Write({4, 14}, day.substr(0, 1), kBlack);
  canvas.Write({9, 14}, day.substr(1), kBlack);
  return {};
}

Status DrawTime(Canvas& canvas, std::string_view value) {
  const Time moment = TRY(ParseMoment(value, {"15:04:05", "15:04"}));
  // Hours fill rows 2 to 6 and minutes rows 9 to 13.
  canvas.Write({7, 7}, FormatTime(moment, "15"), kWhite);
  canvas.Write({7, 14}, FormatTime(moment, "04"), kWhite);
  return {};
}

struct Template {
  std::string_view name;
  std::string_view icon;
  Status (*draw)(Canvas& canvas, std::string_view value);
};

// TemplateNames lists this table and ReadSetting accepts what it lists, so a new entry can be
// chosen as an input at once.
constexpr Template kTemplates[] = {
    {"TempC", "icons/celsius.bmp", DrawCelsius},
    {"TempF", "icons/fahrenheit.bmp", DrawFahrenheit},
    {"Humid", "icons/humidity.bmp", DrawHumidity},
    {"Pressure", "icons/pressure.bmp", DrawPressure},
    {"CO2", "icons/co2.bmp", DrawCarbonDioxide},
    {"Door", "icons/door.bmp", DrawDoor},
    {"Date", "icons/date.bmp", DrawDate},
    {"Time", "icons/time.bmp", DrawTime},
};

Result<image::Image> Draw(const Template& chosen, std::string_view value,
                          std::string_view color_name) {
  image::Image icon = TRY(image::Decode(FindEmbedded(MatrixIcons(), chosen.icon).value_or("")));
  Canvas canvas{.picture = std::move(icon)};
  // Only the exact word "auto" leaves the colour to the reading; "Auto" is looked up as a colour's
  // name.
  if (color_name != kAutomaticColor) canvas.custom_color = TextColor(color_name);
  TRY(chosen.draw(canvas, value));
  return std::move(canvas.picture);
}

}  // namespace

std::vector<std::string_view> TemplateNames() {
  std::vector<std::string_view> names;
  for (const Template& each : kTemplates) names.push_back(each.name);
  return names;
}

Result<image::Image> DrawTemplate(std::string_view name, std::string_view value,
                                  std::string_view color_name) {
  const Template* chosen = std::ranges::find(kTemplates, name, &Template::name);
  if (chosen == std::end(kTemplates)) return Error("template unavailable");
  return TRY(Draw(*chosen, value, color_name), "failed when drawing");
}

}  // namespace velmor::matrix

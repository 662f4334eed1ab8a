#include "automation/components/lan/lan.h"
#include "automation/web/component_requests.h"
#include "base/name_table.h"
#include "base/pattern.h"
#include "base/text.h"
#include "net/query.h"
#include "net/url.h"

namespace velmor::action {
namespace {

constexpr int64_t kDefaultTimeoutMilliseconds = 60'000;
constexpr int64_t kLastSoundChannel = 70;
constexpr int64_t kEndlessRepeat = 255;

// Whatever is not listed is off, whose digit is 0.
constexpr Named<std::string_view> kPatternDigits[] = {
    {"on", "1"},        {"blink-1", "2"},   {"blink-2", "3"},   {"pattern-1", "1"},
    {"pattern-2", "2"}, {"pattern-3", "3"}, {"pattern-4", "4"}, {"no-change", "9"},
};

constexpr Named<std::string_view> kTowerErrors[] = {
    {"001", "Unsupported Method."},         {"002", "No such parameter name."},
    {"003", "Parameter is not specified."}, {"004", "Parameter value is not specified."},
    {"005", "Illegal parameter values."},
};

struct TowerControl {
  std::string lineup;
  std::string address;
  std::string light_digits;
  std::string buzzer;
  bool playback = false;
  int64_t sound_channel = 0;
  int64_t repeat = 0;
};

std::string_view PatternDigit(std::string_view pattern) {
  return FindName<std::string_view>(kPatternDigits, AsciiLower(pattern)).value_or("0");
}

Result<TowerControl> ReadControl(const Properties& properties) {
  TowerControl control;
  control.lineup = properties.GetStringDefault("Lineup", "any");
  control.address = TRY(properties.GetStringRequired("IPAddress"));
  for (const char* light : {"Red", "Amber", "Green", "Blue", "White"}) {
    control.light_digits += PatternDigit(TRY(properties.GetStringRequired(light)));
  }
  control.buzzer = properties.GetStringDefault("Buzzer", "off");
  control.playback = TRY(properties.GetBoolRequired("Playback"));
  control.sound_channel = TRY(properties.GetIntRequired("SoundChannel"));
  control.repeat = TRY(properties.GetIntRequired("Repeat"));
  return control;
}

Status CheckWithoutSounds(const TowerControl& control) {
  if (control.playback) return Error("lineup NH-FB doesn't support mp3 playback");
  if (control.sound_channel != 0) {
    return Error("lineup NH-FB doesn't support sound channel, please set it to 0");
  }
  if (control.repeat != 0) return Error("lineup NH-FB doesn't support repeat, please set it to 0");
  return {};
}

Status CheckPlayback(const TowerControl& control) {
  if (control.buzzer != "off") {
    return Error(
        "lineup NH-FV doesn't allow using buzzer and mp3 playback at the same time, please turn "
        "off either side");
  }
  if (control.sound_channel < 1 || control.sound_channel > kLastSoundChannel) {
    return Error("lineup NH-FV sound channel must be in between 1-70");
  }
  if (control.repeat < 0 || control.repeat > kEndlessRepeat) {
    return Error("lineup NH-FV repeat must be in between 0-255, 255 for endless playback");
  }
  return {};
}

Status Validate(const TowerControl& control) {
  if (control.lineup == "nh-fb") return CheckWithoutSounds(control);
  if (control.lineup == "nh-fv" && control.playback) return CheckPlayback(control);
  return {};
}

net::Query MakeQuery(const TowerControl& control) {
  if (!control.playback) {
    return {{"alert", control.light_digits + std::string(PatternDigit(control.buzzer))}};
  }
  return {{"led", control.light_digits},
          {"sound", std::to_string(control.sound_channel)},
          {"repeat", std::to_string(control.repeat)}};
}

// The tower tells the outcome in the body; its status says nothing.
Status CheckAnswer(std::string_view answer) {
  if (answer.starts_with("Success")) return {};
  if (!answer.starts_with("Error")) return Errorf("unknown message: {}", answer);

  static const Pattern kCode(R"(\[(\d+)\])");
  const std::optional<PatternMatch> code = kCode.Find(answer);
  return Errorf("failed to control signal tower: {}",
                code ? FindName(kTowerErrors, (*code)[1]).value_or("") : "");
}

}  // namespace

Outcome Patlite(Helper& helper, Payload& input) {
  const TowerControl control = TRY(ReadControl(helper.GetProperties()));
  TRY(Validate(control));

  net::Url url = TRY(net::Url::Parse(fmt::format("http://{}/api/control", control.address)));
  url.raw_query = MakeQuery(control).Encode();
  web::Request request = web::NewRequest(helper, "GET", url.ToString());
  request.timeout =
      helper.GetProperties().GetDurationDefault("Timeout", kDefaultTimeoutMilliseconds);

  const http::Reply reply = TRY(web::Fetch(helper.GetContext(), request));
  TRY(CheckAnswer(reply.body));
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action

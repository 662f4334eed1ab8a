#include <algorithm>

#include "automation/components/lan/lan.h"
#include "automation/web/component_requests.h"
#include "base/image/image.h"
#include "base/numbers.h"
#include "base/pattern.h"
#include "net/http/media_type.h"
#include "net/path_segment.h"

namespace velmor::action {
namespace {

constexpr double kFullHue = 65535;
constexpr double kFullLevel = 254;  // Of both saturation and brightness.

// The bridge leaves alone what is not given.
struct LightState {
  std::optional<int> brightness;
  std::string effect;
  std::optional<int> hue;
  bool on = false;
  std::optional<int> saturation;

  static constexpr auto kFields = Fields(
      Field("bri", &LightState::brightness).OmitEmpty(),
      Field("effect", &LightState::effect).OmitEmpty(), Field("hue", &LightState::hue).OmitEmpty(),
      Field("on", &LightState::on), Field("sat", &LightState::saturation).OmitEmpty());
};

struct BridgeError {
  std::string description;

  static constexpr auto kFields = Fields(Field("description", &BridgeError::description));
};

// The bridge answers with one of these for each member of the state.
struct AnswerEntry {
  Value success;
  std::optional<BridgeError> error;

  static constexpr auto kFields =
      Fields(Field("success", &AnswerEntry::success), Field("error", &AnswerEntry::error));
};

// Each from 0 to 1.
struct Hsv {
  double hue = 0;
  double saturation = 0;
  double value = 0;
};

Result<image::Color> ParseColor(std::string_view text) {
  static const Pattern kDigits("#([0-9A-Fa-f]{6})");
  const std::optional<PatternMatch> match = kDigits.Find(text);
  if (!match) return Error("invalid color string");
  return image::Color::FromRgb(TRY(ParseInt<uint32_t>((*match)[1], 16)));
}

// The results are cut to whole numbers later, so the order of the operations shows.
Hsv ToHsv(image::Color color) {
  const double red = color.red / 255.0;
  const double green = color.green / 255.0;
  const double blue = color.blue / 255.0;
  const double max = std::max({red, green, blue});
  const double delta = max - std::min({red, green, blue});
  if (delta == 0) return {.value = max};

  const auto distance = [&](double channel) { return ((max - channel) / 6 + delta / 2) / delta; };
  double hue = 0;
  if (red == max) {
    hue = distance(blue) - distance(green);
  } else if (green == max) {
    hue = (1.0 / 3 + distance(red)) - distance(blue);
  } else {
    hue = (2.0 / 3 + distance(green)) - distance(red);
  }
  if (hue < 0) hue += 1;
  if (hue > 1) hue -= 1;
  return {hue, delta / max, max};
}

Result<LightState> MakeState(bool on, bool color_loop, std::string_view color_text) {
  LightState state{.effect = color_loop ? "colorloop" : "none", .on = on};
  if (!color_text.empty()) {
    const Hsv color = ToHsv(TRY(ParseColor(color_text)));
    if (color.value == 0) state.on = false;  // Black is no light.
    state.hue = static_cast<int>(kFullHue * color.hue);
    state.saturation = static_cast<int>(kFullLevel * color.saturation);
    state.brightness = static_cast<int>(kFullLevel * color.value);
  }
  return state.on ? state : LightState();
}

Result<std::string> ReadUrl(const Properties& properties) {
  const std::string address = TRY(properties.GetStringRequired("IPAddress"));
  const std::string user = TRY(net::EscapeIdentifier(TRY(properties.GetStringRequired("UserId"))));
  const std::string light = properties.GetStringDefault("LightId");

  // Group 0 holds every light.
  if (light.empty()) return fmt::format("http://{}/api/{}/groups/0/action", address, user);
  return fmt::format("http://{}/api/{}/lights/{}/state", address, user,
                     TRY(net::EscapeIdentifier(light)));
}

// A light that takes only part of the state, such as a white one given a colour, is no failure.
// The bridge answers every member of the state with a result, so a success must name at least one:
// an answer that is no such list, such as the page of another server at the bridge's address or a
// list cut short, tells of no light set.
Status CheckAnswer(const http::Reply& reply) {
  using Entries = std::vector<AnswerEntry>;
  const Result<Entries> entries = json::Decode<Entries>(reply.body);
  std::optional<std::string> first_error;
  bool any_success = false;
  for (const AnswerEntry& entry : entries ? *entries : Entries()) {
    if (!entry.success.IsNull()) any_success = true;
    if (entry.error && !first_error) first_error = entry.error->description;
  }
  if (reply.IsSuccess() && any_success) return {};
  if (!reply.IsSuccess() || first_error) {
    return Errorf("the bridge refused the request: {}", first_error.value_or(reply.StatusText()));
  }
  if (!entries) return entries.error().Wrap("failed to read the bridge's answer");
  return Error("the bridge's answer holds no result");
}

}  // namespace

Outcome PhilipsHue(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const bool on = TRY(properties.GetBoolRequired("On"));
  const bool color_loop = TRY(properties.GetBoolRequired("ColorLoop"));

  web::Request request = web::NewRequest(helper, "PUT", TRY(ReadUrl(properties)));
  const LightState state = TRY(MakeState(on, color_loop, properties.GetStringDefault("Color")));
  request.SetHeader("Content-Type", std::string(http::kJsonType));
  // A redirect would make the state a GET, which any page answers with success; the bridge speaks
  // plain HTTP, so none is followed.
  request.redirects = http::RedirectPolicy::kSameHostSecure;
  TRY(request.SetJsonBody(state));

  TRY(CheckAnswer(TRY(web::Fetch(helper.GetContext(), request))));
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action

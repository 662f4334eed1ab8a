#include "automation/components/matrix/matrix.h"

#include "automation/components/matrix/drawing.h"
#include "automation/components/matrix/templates.h"
#include "automation/managers/serial_devices.h"
#include "base/embedded.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/image/format.h"
#include "base/io.h"

namespace velmor {
EmbeddedFiles MatrixFamilyFiles();
}

namespace velmor::action {
namespace {

constexpr managers::DeviceClass kDisplays{.route = "types/vmatrix", .label = "velmor matrix"};

constexpr std::string_view kFileInput = "File";
constexpr std::string_view kTextInput = "ASCII";
constexpr std::string_view kDefaultColor = "white";

// Far more than any picture of the display's size needs, however much it says about itself.
constexpr size_t kLargestPictureFile = 16 << 20;

constexpr size_t kMaxTextBytes = 2;
constexpr matrix::Point kOriginOfOneCharacter{5, 13};
constexpr matrix::Point kOriginOfTwoCharacters{1, 13};

struct Setting {
  std::string input;
  std::string color_name;
  bool on = false;
  std::string content;
  int64_t brightness = 0;
};

Result<Setting> ReadSetting(const Properties& properties) {
  List inputs = {kFileInput, kTextInput};
  for (const std::string_view name : matrix::TemplateNames()) inputs.emplace_back(name);

  Setting setting;
  setting.input = TRY(properties.GetStringRequired("Input", In(inputs)));
  setting.color_name = properties.GetStringDefault("TextColor", kDefaultColor);
  setting.on = TRY(properties.GetBoolRequired("On"));
  if (setting.on) {
    setting.content = TRY(properties.GetStringRequired("Content"));
    setting.brightness = TRY(properties.GetIntRequired("Brightness", Range(0, 100)));
  }
  return setting;
}

// A picture that is too small passes; it is the serial port manager that refuses it.
Result<image::Image> LoadPicture(const std::string& path) {
  constexpr std::string_view kUnreadable = "failed to get pixels from image file";
  // A pipe or a device named in its place would hold the run, past its cancelling, or be read.
  File file = TRY(OpenRegularFile(path), "{}: failed to open", kUnreadable);
  const std::string content = TRY(ReadAll(file, kLargestPictureFile), "{}", kUnreadable);

  // The display's pictures are bitmaps or JPEG files; the other formats that the decoder knows
  // are refused as unknown, as they always have been.
  const std::optional<image::Format> format = image::DetectFormat(content);
  if (format != image::Format::kBmp && format != image::Format::kJpeg) {
    return Error(image::kErrUnknownFormat).Wrap("{}", kUnreadable);
  }
  const image::Size size = TRY(image::ReadSize(content), "{}", kUnreadable);
  if (size.width > matrix::kDisplaySize.width || size.height > matrix::kDisplaySize.height) {
    return Errorf("invalid image: {}x{} image not allowed", size.width, size.height);
  }
  return TRY(image::Decode(content), "{}", kUnreadable);
}

image::Image DrawText(std::string_view text, std::string_view color_name) {
  if (color_name == matrix::kAutomaticColor) color_name = kDefaultColor;

  image::Image picture(matrix::kDisplaySize);
  matrix::AddLabel(picture,
                   text.size() < kMaxTextBytes ? kOriginOfOneCharacter : kOriginOfTwoCharacters,
                   text.substr(0, kMaxTextBytes), matrix::FixedFace, matrix::TextColor(color_name));
  return picture;
}

Result<image::Image> Render(const Helper& helper, const Setting& setting) {
  if (setting.input == kFileInput) return LoadPicture(helper.DataCanonicalPath(setting.content));
  if (setting.input == kTextInput) return DrawText(setting.content, setting.color_name);
  return matrix::DrawTemplate(setting.input, setting.content, setting.color_name);
}

// A slow display still works off its queue, so running out of time is no failure.
Status Tell(const managers::DeviceClient& display, std::string_view action,
            const Value& arguments = {}) {
  const Result<http::Reply> reply = display.RunAction(action, arguments);
  if (!reply) return reply.error().Is(kErrDeadlineExceeded) ? Status() : reply.error();
  if (!reply->IsSuccess()) return managers::ErrorResponse(*reply, reply->body);
  return {};
}

// The second request is sent whatever became of the first.
Status SetMatrix(const managers::DeviceClient& display, const Setting& setting,
                 const Blob& pixels) {
  Status dimmed = Tell(display, "SetBrightness", Object{{"Brightness", setting.brightness}});
  TRY(setting.on ? Tell(display, "SetBitmap", Object{{"Bitmaps", List{pixels}}})
                 : Tell(display, "TurnOff"));
  return dimmed;
}

Outcome VelmorMatrix(Helper& helper, Payload& input) {
  const Setting setting = TRY(ReadSetting(helper.GetProperties()));
  const std::vector<std::string> ids = TRY(managers::SelectDevices(helper, kDisplays));

  Blob pixels;
  if (setting.on) {
    pixels.data = matrix::ToPixelArray(TRY(Render(helper, setting)));
    if (pixels.data.empty()) return Error("empty pixel array");
  }
  for (const std::string& id : ids) {
    TRY(SetMatrix({helper.GetContext(), kDisplays, id}, setting, pixels));
  }
  return NewPayload(input.GetPayload());
}

}  // namespace

Family MatrixFamily() {
  return {.kinds = {{"VelmorMatrix", VelmorMatrix}},
          .specification = MatrixFamilyFiles().front().content};
}

}  // namespace velmor::action

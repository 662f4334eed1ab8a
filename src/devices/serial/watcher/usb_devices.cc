#include "devices/serial/watcher/usb_devices.h"

#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "base/file.h"
#include "base/io.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::serial {
namespace {

constexpr Duration kListerTimeout = 10s;
constexpr size_t kLongestLine = size_t{64} * 1024;

std::set<std::string> SerialDeviceFiles(const std::string& folder) {
  std::set<std::string> files;
  for (const std::string& path : ListFilesBelow(folder)) {
    const std::string lower = AsciiLower(path);
    if (Contains(lower, "ttyusb") || Contains(lower, "ttyacm")) files.insert(path);
  }
  return files;
}

// Takes the lister's lines as they come, so that what it writes costs no more than its longest
// line, and stops it at the first line that is longer than any it is meant to write.
class ListerLines : public Writer {
 public:
  explicit ListerLines(std::function<void(std::string_view line)> on_line)
      : lines_(
            [this, on_line = std::move(on_line)](std::string_view line) {
              if (line.size() > kLongestLine) {
                too_long_ = true;
              } else if (!too_long_) {
                on_line(line);
              }
            },
            kLongestLine + 1) {}

  Status Write(std::string_view data) override {
    // A line without its end yet is not handed over, so its length is counted here.
    const size_t last_end = data.rfind('\n');
    open_line_ =
        last_end == std::string_view::npos ? open_line_ + data.size() : data.size() - last_end - 1;
    if (open_line_ > kLongestLine) too_long_ = true;
    TRY(lines_.Write(data));
    return Done();
  }

  Status Finish() {
    lines_.Flush();
    return Done();
  }

 private:
  Status Done() const { return too_long_ ? Error("the lister's line is too long") : Status(); }

  LineWriter lines_;
  size_t open_line_ = 0;
  bool too_long_ = false;
};

}  // namespace

Result<std::vector<UsbDevice>> GetUsbDevices(const Context& context, const std::string& lister,
                                             const std::string& device_folder) {
  std::set<std::string> unclaimed = SerialDeviceFiles(device_folder);
  std::vector<UsbDevice> devices;
  ListerLines output([&](std::string_view line) {
    const std::vector<std::string> parts = Split(line, ",");
    if (parts.size() == 3 && unclaimed.erase(parts[2]) == 1) {
      devices.push_back({parts[0], parts[1], parts[2]});
    }
  });
  const ExitStatus exit =
      TRY(RunProcess(context.WithTimeout(kListerTimeout), {{lister}}, {.output = &output}));
  TRY(output.Finish());
  TRY(exit.Check());
  return devices;
}

}  // namespace velmor::serial

#include "tools/usb_lister/usb_ids.h"

#include <dirent.h>

#include <cerrno>

#include "base/handle.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::usb {
namespace {

// The rest of the last line of `properties` that holds `marker`.
std::string PropertyAfter(std::string_view properties, std::string_view marker) {
  std::string value;
  for (const std::string& line : Split(properties, "\n")) {
    if (const Halves halves = Cut(line, marker); halves.found) value = halves.after;
  }
  return value;
}

}  // namespace

Result<std::vector<std::string>> ListConverters(std::string_view folder) {
  const Handle<DIR, ::closedir> listing(::opendir(std::string(folder).c_str()));
  if (!listing) return SystemError(folder, errno);

  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  return names;
}

Result<UdevAnswer> AskUdev(std::string_view name) {
  const Command command{{"udevadm", "info", fmt::format("/dev/{}", name)}};
  const ProcessOutput run = TRY(CaptureProcess({}, command));
  return UdevAnswer{.ids = {.model = PropertyAfter(run.output, "ID_MODEL_ID="),
                            .vendor = PropertyAfter(run.output, "ID_VENDOR_ID=")},
                    .complaints = run.errors};
}

}  // namespace velmor::usb

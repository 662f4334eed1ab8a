#include "tools/usb_lister/usb_ids.h"

#include <dirent.h>

#include <cerrno>

#include "base/handle.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::usb {
namespace {

// udev's property lines are short; a longer one is read as far as this.
constexpr size_t kLongestLine = 511;
constexpr size_t kKeptComplaints = size_t{16} * 1024;

// Takes the rest of a line that holds `marker`: a later line replaces an earlier value.
void TakeProperty(std::string_view line, std::string_view marker, std::string& value) {
  if (const Halves halves = Cut(line, marker); halves.found) value = halves.after;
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
  // Read line by line, and what it tells beside only in part, so that a udevadm that goes on and
  // on costs no memory; it stays in this program's group, and so goes with it when the program is
  // ended for taking too long.
  UdevAnswer answer;
  LineWriter lines(
      [&answer](std::string_view line) {
        TakeProperty(line, "ID_MODEL_ID=", answer.ids.model);
        TakeProperty(line, "ID_VENDOR_ID=", answer.ids.vendor);
      },
      kLongestLine);
  StringWriter complaints(kKeptComplaints);
  const Command command{.arguments = {"udevadm", "info", fmt::format("/dev/{}", name)},
                        .own_group = false};
  TRY(RunProcess({}, command, {.output = &lines, .errors = &complaints}));
  lines.Flush();
  answer.complaints = complaints.Take();
  return answer;
}

}  // namespace velmor::usb

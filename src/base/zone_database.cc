// Zones by name. Kept apart from time.cc so that only the programs that look zones up carry the
// built-in copy of the database.

#include <cctz/zone_info_source.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "base/embedded.h"
#include "base/environment.h"
#include "base/file.h"
#include "base/text.h"
#include "base/zone_rules.h"

namespace velmor {

EmbeddedFiles BuiltInZoneFiles();

namespace {

// Where the build took the files from; they are known by their full paths.
constexpr std::string_view kZoneFolder = "/usr/share/zoneinfo/";

class BuiltInZoneSource : public cctz::ZoneInfoSource {
 public:
  explicit BuiltInZoneSource(std::string_view content) : rest_(content) {}

  size_t Read(void* buffer, size_t size) override {
    const size_t count = rest_.copy(static_cast<char*>(buffer), size);
    rest_.remove_prefix(count);
    return count;
  }

  int Skip(size_t count) override {
    rest_.remove_prefix(std::min(count, rest_.size()));
    return 0;
  }

 private:
  std::string_view rest_;
};

using ZoneSource = std::unique_ptr<cctz::ZoneInfoSource>;

ZoneSource OpenZone(const std::string& name,
                    const std::function<ZoneSource(const std::string&)>& open_system_copy) {
  if (ZoneSource source = open_system_copy(name)) return source;
  const auto content = FindEmbedded(BuiltInZoneFiles(), std::string(kZoneFolder) + name);
  return content ? std::make_unique<BuiltInZoneSource>(*content) : nullptr;
}

// The longest name of the database has 32 characters.
constexpr size_t kLongestZoneName = 128;

// Names come from users, and the library would open any path given to it.
bool IsZoneName(std::string_view name) {
  return name.size() <= kLongestZoneName && IsAsciiLetter(name[0]) &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAsciiAlphanumeric(c) || Contains("/_+-", c); });
}

// The library keeps every name that it was asked for, found or not, for the life of the process, so
// it is only asked for names that the system's copy or the program's own holds.
bool IsListedZone(std::string_view name) {
  if (FindEmbedded(BuiltInZoneFiles(), std::string(kZoneFolder) + std::string(name))) return true;
  const std::string folder = FindEnvironment("TZDIR").value_or(std::string(kZoneFolder));
  const Result<FileInfo> info = Stat(folder + "/" + std::string(name));
  return info && info->IsRegular();
}

}  // namespace

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Utc();
  if (name == "Local") return Local();

  cctz::time_zone transitions;
  if (!IsZoneName(name) || !IsListedZone(name) ||
      !cctz::load_time_zone(std::string(name), &transitions)) {
    return Errorf("unknown time zone {}", name);
  }
  return Zone(Rules::Intern({std::string(name), transitions}), 0);
}

}  // namespace velmor

cctz_extension::ZoneInfoSourceFactory cctz_extension::zone_info_source_factory = velmor::OpenZone;

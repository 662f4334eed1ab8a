#include "devices/serial/descriptions/description.h"

#include "base/file.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::serial {

std::map<std::string, std::string> DataPackageSpec::RequiredFields() const {
  std::map<std::string, std::string> fields;
  if (output.returned.empty()) return fields;

  for (const std::string& part : Split(output.returned, ",")) {
    const Halves names = Cut(part, "=>");
    fields[std::string(names.before)] = names.found ? names.after : names.before;
  }
  return fields;
}

std::vector<std::string> GetSddFiles(std::string_view folder) {
  std::vector<std::string> paths = ListFilesBelow(folder);
  std::erase_if(paths, [](const std::string& path) { return !EndsWithIgnoreCase(path, ".sdd"); });
  return paths;
}

Result<DataDescription> ParseSdd(std::string_view text) {
  return json::DecodeFirst<DataDescription>(text);
}

Result<DataDescription> ParseSddFile(std::string_view path) {
  return ParseSdd(TRY(ReadRegularFile(path, kLargestSddFile)));
}

}  // namespace velmor::serial

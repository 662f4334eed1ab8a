// Serial data descriptions, the ".sdd" files. Each is a JSON document that describes one data kind:
// the record that is served for it, which events belong to it, and what of their value is read.

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/common/data_kind.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::serial {

// A condition on one property of an event. Each protocol's validator ignores the fields that it
// does not know.
struct Validation {
  std::string field;
  std::string value;

  static constexpr auto kFields =
      Fields(Field("Field", &Validation::field), Field("Value", &Validation::value));
};

struct OutputSpec {
  std::string name;
  int64_t type = 0;      // The code of the reading's type.
  std::string returned;  // "field,field=>name", or for Zigbee the word "endpoint".

  static constexpr auto kFields =
      Fields(Field("Name", &OutputSpec::name), Field("Type", &OutputSpec::type),
             Field("Return", &OutputSpec::returned));
};

struct DataPackageSpec {
  std::vector<Validation> validations;
  List converters;  // Carried, but not interpreted.
  OutputSpec output;

  // The fields of a converted value that form the reading, each with its name there; empty when
  // the output names none. Blanks are part of the names.
  std::map<std::string, std::string> RequiredFields() const;

  static constexpr auto kFields = Fields(Field("Validations", &DataPackageSpec::validations),
                                         Field("Converters", &DataPackageSpec::converters),
                                         Field("Output", &DataPackageSpec::output));
};

struct DataDescription {
  std::string name;
  std::string protocol;  // "Zigbee", "EnOcean", "Omron", or anything else for named values.
  devices::DataKind data_kind;
  DataPackageSpec package_spec;

  static constexpr auto kFields =
      Fields(Field("Name", &DataDescription::name), Field("Protocol", &DataDescription::protocol),
             Field("DataKind", &DataDescription::data_kind),
             Field("DataPackageSpec", &DataDescription::package_spec));
};

// The paths of the descriptions in and below `folder`, in the order of a walk by names. What cannot
// be read is passed over, a missing folder too.
std::vector<std::string> GetSddFiles(std::string_view folder);

// A thousand times the largest that is shipped.
inline constexpr size_t kLargestSddFile = size_t{1} << 20;

// Whatever follows the first JSON value is ignored.
Result<DataDescription> ParseSdd(std::string_view text);

// The file must be a regular one, or a link to one, of kLargestSddFile bytes at most: anything else
// fails with kErrNotRegularFile or kErrTooLarge, without being waited on or read.
Result<DataDescription> ParseSddFile(std::string_view path);

}  // namespace velmor::serial

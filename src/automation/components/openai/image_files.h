// Where the image component saves what it is sent: under the name asked for, or numbered beside
// the files that hold it already.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::action {

// The stem of a file name split at its last "-<digits>": "a-1-2.png" gives ("a-1", 2), "shot-12x"
// ("shot", 12), "photo" ("photo", -1). The number is -1 too when it does not fit.
struct NumberedName {
  std::string prefix;
  int64_t number = -1;

  bool operator==(const NumberedName&) const = default;
};
NumberedName TrimPathWithAppendedNumerals(std::string_view path);

// The highest number among the files beside `path` whose prefix is that of `path`, whatever their
// extension; -1 for none, and for a folder.
Result<int64_t> FindHighestIncrement(std::string_view path);

// Writes `bytes` to `name` (".png" when it has no extension), making its folder as needed. Unless
// `overwrite`, a file that exists there is kept and the image goes to the first free name
// "<stem>-<N><extension>" above the highest number found, created exclusively so that runs at the
// same moment cannot take one name. Gives the path written.
Result<std::string> SaveImage(std::string_view name, std::string_view bytes, bool overwrite);

}  // namespace velmor::action

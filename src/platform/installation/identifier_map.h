// The identifier map "idmap.json" that the control manager writes: for each category ("AreaId",
// "LayerId", "KindId", "PhysicalDeviceId" and others), the display name of each identifier.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::installation {

// A cheap copy of one reading of the file; it never changes.
class IdentifierMap {
 public:
  // The most of the file that is read. The control manager bounds every name it stores at 1000
  // bytes, so this holds thousands of names at that length and far more at usual ones, while a
  // file that has grown past it cannot take a reader's memory: it parses to several times its size.
  static constexpr size_t kMaxFileSize = 8 * 1024 * 1024;

  // An empty map.
  IdentifierMap() = default;

  // Reads a JSON object of objects, after a byte-order mark if there is one. A JSON null is an
  // empty map. Fails when the file cannot be read or has another shape, and with kErrTooLarge when
  // it holds more than kMaxFileSize bytes. The file is read as a SharedFile: a link, a pipe or
  // anything else than a regular file at its name fails, without waiting.
  static Result<IdentifierMap> Read(const std::string& path);

  // As Read(), for a reader that takes the map as people may write it: JSON when its first byte
  // after the mark is "{" or "[", else YAML, where an empty file is an empty map.
  static Result<IdentifierMap> ReadJsonOrYaml(const std::string& path);

  // The name, a number or a truth value taken as its text; absent when there is none.
  std::optional<std::string> Find(std::string_view category, std::string_view id) const;

 private:
  explicit IdentifierMap(Value document) : document_(std::move(document)) {}

  static Result<IdentifierMap> OfDocument(Value document);

  Value document_;
};

}  // namespace velmor::installation

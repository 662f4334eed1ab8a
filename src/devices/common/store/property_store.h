// One table of device properties, with the columns id, name, value, property_type, display_type and
// info_id, the row of the device's record. Passwords are sealed on their way in and opened on their
// way out: their column holds raw AES-256-GCM bytes, under a key that follows from that record.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/digest.h"
#include "base/sqlite/database.h"
#include "devices/common/property.h"

namespace velmor::devices {

struct PropertyTable {
  std::string_view name;
  bool has_hidden_column = false;
  crypto::Hash key_hash = crypto::Hash::kSha256;
};

// The stored record that properties belong to. Its model name and identity make the key, so when
// either changes, the properties are loaded before and saved after.
struct PropertyOwner {
  int64_t row = 0;
  std::string model_name;
  std::string ident;
};

// In the order of their creation. A password that does not open reads as the empty text.
Result<std::vector<DeviceProperty>> LoadProperties(const sqlite::Executor& executor,
                                                   const PropertyTable& table,
                                                   const PropertyOwner& owner);

// Makes the stored properties those of the list, matched by name, each with its value and types.
// Of several stored under one name, the latest is the one matched. To be run in the transaction
// that writes the owner.
Status SaveProperties(const sqlite::Connection& transaction, const PropertyTable& table,
                      const PropertyOwner& owner, std::span<const DeviceProperty> properties);

// Each of `changes` replaces the property of its name, or is appended. Of several properties of one
// name in `properties`, as loaded, only the latest is kept.
void MergeProperties(std::vector<DeviceProperty>& properties,
                     std::span<const DeviceProperty> changes);

}  // namespace velmor::devices

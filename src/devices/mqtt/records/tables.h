// The four tables of the settings database. Records name each other by identifier, and nothing
// checks those references until the subscriptions are loaded.

#pragma once

#include <string>

#include "devices/mqtt/records/certificates.h"
#include "devices/mqtt/records/collection.h"
#include "devices/mqtt/records/records.h"

namespace velmor::mqtt_manager {

// Takes any object that `kParse` can read, and keeps all of its members.
template <auto kParse>
class CheckedCollection : public Collection {
 public:
  CheckedCollection(std::string noun, std::string dsn)
      : Collection(std::move(noun), std::move(dsn)) {}

 private:
  Result<Value> Accept(std::string_view id, std::string_view body,
                       const Parser& parse) const override {
    Value record = TRY(ParseObject(body, parse), "failed to unmarshal");
    record.Set("Id", id);
    TRY(kParse(record), "failed to parse");
    return record;
  }
};

// Holds the bindings of webhook endpoints as well as those of topics.
class VirtualDevices : public CheckedCollection<ParseVirtualDevice> {
 public:
  explicit VirtualDevices(std::string dsn) : CheckedCollection("VirtualDevice", std::move(dsn)) {}

  // Sets "Enable", leaving the rest as it is, and gives the record.
  Result<Value> Enable(std::string_view id, bool enable) const;
};

// See platform/storage/storage.h for the form of a DSN.
struct TableDsns {
  std::string brokers;
  std::string topics;
  std::string certificates;
  std::string virtual_devices;
};

struct Tables {
  Tables(const TableDsns& dsns, const std::string& manager_key);

  std::string key;  // Seals the certificates and the passwords of brokers.
  CheckedCollection<ParseBroker> brokers;
  CheckedCollection<ParseTopic> topics;
  Certificates certificates;
  VirtualDevices virtual_devices;
};

}  // namespace velmor::mqtt_manager

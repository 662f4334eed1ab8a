// The trusted roots and client key pairs that brokers refer to. A record is stored sealed as a
// whole, with its key freed of any pass phrase, and its PEM texts are never shown again.

#pragma once

#include <optional>
#include <string>

#include "devices/mqtt/records/collection.h"

namespace velmor::mqtt_manager {

// PEM texts.
struct Certificate {
  std::optional<std::string> root_ca;  // An empty text is not the same as none.
  std::string certificate;
  std::string private_key;
};

class Certificates : public Collection {
 public:
  Certificates(std::string dsn, std::string manager_key)
      : Collection("Certificate", std::move(dsn)), key_(std::move(manager_key)) {}

  // The secrets of a record, for a subscription. A failure is not logged.
  Result<Certificate> Load(std::string_view id) const;

 private:
  Result<Value> Accept(std::string_view id, std::string_view body,
                       const Parser& parse) const override;
  Result<std::string> Pack(const Value& record) const override;
  Result<Value> Unpack(std::string_view stored) const override;
  Value Show(Value record) const override;

  Result<Value> Normalize(std::string_view body, const Parser& parse) const;

  std::string key_;
};

}  // namespace velmor::mqtt_manager

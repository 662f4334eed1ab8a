// Joins the records of many responses into the instances of one service type. It touches no socket.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/mdns/message.h"

namespace velmor::mdns {

struct ServiceEntry {
  std::vector<std::string> texts;  // Each "key=value".
  uint16_t port = 0;
  std::vector<net::IpAddress> addresses;  // At least one; those of IPv4 come first.
};

class Directory {
 public:
  // `service` is a name such as {"_ipp", "_tcp", "local"}.
  explicit Directory(Name service) : service_(std::move(service)) {}

  // Takes the records of one response, and gives the instances that are complete at last.
  std::vector<ServiceEntry> Add(const std::vector<Record>& records);

  // What to ask next: for further instances, and for what the known ones still lack.
  std::vector<Question> OpenQuestions() const;

 private:
  struct Instance {
    std::optional<Name> host;
    bool has_texts = false;
    bool given = false;
    ServiceEntry entry;
  };

  const Name service_;
  std::map<Name, Instance> instances_;
};

}  // namespace velmor::mdns

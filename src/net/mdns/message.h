// DNS messages (RFC 1035), as far as browsing for services needs them.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/address.h"

namespace velmor::mdns {

// The labels of a domain name, in lower case. A label may itself hold dots.
using Name = std::vector<std::string>;

enum class RecordType : uint16_t {
  kIpv4Address = 1,
  kPointer = 12,
  kText = 16,
  kIpv6Address = 28,
  kService = 33,
};

struct Question {
  Name name;
  RecordType type;
};

// Which members count depends on the type.
struct Record {
  Name name;
  RecordType type{};
  Name target;        // A pointer's instance, or a service's host.
  uint16_t port = 0;  // A service's.
  std::vector<std::string> texts;
  net::IpAddress address;
};

std::string EncodeQuery(std::span<const Question> questions);

// The records of a response that are of the types above and not being withdrawn. A query has none.
Result<std::vector<Record>> DecodeResponse(std::string_view packet);

}  // namespace velmor::mdns

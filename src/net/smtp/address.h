// Mail addresses as RFC 5322 writes them, with the UTF-8 of RFC 6532.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::smtp {

struct Address {
  // As a header carries it: the bare address, or the name, quoted or encoded if it must be, and
  // the address in angle brackets.
  std::string ToString() const;

  bool operator==(const Address&) const = default;

  std::string name;     // May be empty.
  std::string address;  // "local@domain", fit for a header and for a command.
};

// Reads `jo@example.com`, `"Doe, Jo" <jo@example.com>` or `jo@example.com (Jo)`.
Result<Address> ParseAddress(std::string_view text);

// Reads addresses between commas. A group stands for its members, so the list may come out empty.
Result<std::vector<Address>> ParseAddressList(std::string_view text);

}  // namespace velmor::smtp

// The connection text of a MySQL or MariaDB server:
//
//   [user[:password]@][tcp[(host[:port])] | unix[(path)]]/database[?name=value&...]

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::mysql {

struct Dsn {
  // No error repeats the text, which holds a password.
  static Result<Dsn> Parse(std::string_view text);

  // The value of a parameter, or "".
  std::string Parameter(std::string_view name) const;

  std::string user;
  std::string password;
  std::string host = "127.0.0.1";
  uint16_t port = 3306;
  std::string socket;  // When not empty, it stands in for host and port.
  std::string database;
  std::map<std::string, std::string, std::less<>> parameters;
};

}  // namespace velmor::mysql

// How to reach a SQL Server, and the connection texts that say so:
//
//   sqlserver://user:password@host[:port][/instance]?database=plant&encrypt=true
//   server=host[\instance][,port];user id=me;password=secret;database=plant
//   odbc:server=host;user id=me;password={with;anything}}}

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/result.h"

namespace velmor::sql_server {

// With keys in lower case.
using Parameters = std::map<std::string, std::string, std::less<>>;

enum class Encryption { kNone, kLogin, kAll };

struct Settings {
  // Follows "server", "port", "user id", "password", "database", "encrypt" ("disable", "false" or
  // "true"), "trustservercertificate", "certificate", "app name", "applicationintent" and
  // "dial timeout" (in seconds), and ignores other keys. A server is verified only when "encrypt"
  // is given.
  static Result<Settings> From(const Parameters& parameters);

  // No error repeats the text, which holds a password. The result accepts foreign markers.
  static Result<Settings> Parse(std::string_view dsn);

  std::string host;
  std::string instance;  // Looked up through the server's browser when there is no port.
  uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
  std::string application;
  bool read_only = false;
  Duration connect_timeout = 15s;

  Encryption encryption = Encryption::kLogin;
  bool verify = false;
  std::string roots_file;

  // Whether "?" and "$1" in statements are turned into "@p1".
  bool foreign_markers = false;
};

}  // namespace velmor::sql_server

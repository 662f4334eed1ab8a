/*
 * Cuts a DSN apart from the outside in: Parse splits off the database and its parameters, then the
 * login, and ReadServer and ReadTcpAddress read what is left. An absent host or port keeps the
 * default that the Dsn starts with.
 */
#include "net/sql/mysql/dsn.h"

#include "base/numbers.h"
#include "base/text.h"
#include "net/url.h"

namespace velmor::mysql {
namespace {

constexpr std::string_view kDefaultSocket = "/tmp/mysql.sock";

Status ReadTcpAddress(std::string_view address, Dsn& dsn) {
  const Halves halves = CutLast(address, ":");
  // In "[::1]" the last ":" belongs to the address, and the closing bracket shows that no port
  // follows.
  if (halves.found && !address.ends_with(']')) {
    const Result<uint16_t> port = ParseInt<uint16_t>(halves.after);
    if (!port) return Error("invalid DSN: bad port");
    dsn.port = *port;
    address = halves.before;
  }
  if (!address.empty()) dsn.host = Trim(address, "[]");
  return {};
}

Status ReadServer(std::string_view server, Dsn& dsn) {
  const Halves halves = Cut(server, "(");
  if (halves.found && !server.ends_with(')')) {
    return Error("invalid DSN: network address not terminated (missing closing brace)");
  }

  const std::string_view address = TrimSuffix(halves.after, ")");
  if (halves.before.empty() || halves.before == "tcp") return ReadTcpAddress(address, dsn);
  // Without brackets the whole text is taken for the network, so "me@server:3306/hub" ends here.
  if (halves.before != "unix") return Error("invalid DSN: unknown network");
  dsn.socket = address.empty() ? kDefaultSocket : address;
  return {};
}

}  // namespace

// A "/" in a parameter has to be written "%2F", or the last one would fall within the query.
Result<Dsn> Dsn::Parse(std::string_view text) {
  // The last "/" and the last "@" count, since a password or a socket's path may hold others.
  const Halves path = CutLast(text, "/");
  if (!path.found) return Error("invalid DSN: missing the slash separating the database name");

  Dsn dsn;
  const Halves authority = CutLast(path.before, "@");
  if (authority.found) {
    // The first ":" counts, so that a password may hold more of them but a user name none.
    const Halves login = Cut(authority.before, ":");
    dsn.user = login.before;
    dsn.password = login.after;
  }
  TRY(ReadServer(authority.found ? authority.after : authority.before, dsn));

  const Halves query = Cut(path.after, "?");
  dsn.database = query.before;
  for (const std::string& pair : Split(query.after, "&")) {
    const Halves parameter = Cut(pair, "=");
    // A name without "=" is skipped; of two equal names, the later value stays.
    if (!parameter.found) continue;
    dsn.parameters[std::string(parameter.before)] =
        TRY(net::UnescapeQuery(parameter.after), "invalid DSN");
  }
  return dsn;
}

std::string Dsn::Parameter(std::string_view name) const {
  const auto found = parameters.find(name);
  return found != parameters.end() ? found->second : "";
}

}  // namespace velmor::mysql

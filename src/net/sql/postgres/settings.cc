#include "net/sql/postgres/settings.h"

#include <libpq-fe.h>

#include "base/handle.h"
#include "base/text.h"
#include "net/query.h"

namespace velmor::postgres {
namespace {

using Options = Handle<PQconninfoOption, PQconninfoFree>;

bool IsKeyword(std::string_view key) {
  const Options known(PQconninfoParse("", nullptr));
  for (const PQconninfoOption* option = known.get(); option->keyword != nullptr; ++option) {
    if (key == option->keyword) return true;
  }
  return false;
}

// The server splits "options" at white space, unless a backslash stands before it.
std::string EscapeOption(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || IsAsciiSpace(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

Result<Settings> ParseDsn(std::string_view text) {
  // The library would refuse the settings of the session in a URL's query.
  const bool is_url = text.starts_with("postgres://") || text.starts_with("postgresql://");
  const Halves halves = is_url ? Cut(text, "?") : Halves{text};
  const Options options(PQconninfoParse(std::string(halves.before).c_str(), nullptr));
  const Result<net::Query> query = net::Query::Parse(halves.after);
  if (!options || !query) return Error("invalid DSN");

  Settings settings;
  for (const auto& [key, values] : *query) settings[key] = values.front();
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) settings.emplace(option->keyword, option->val);
  }
  return settings;
}

Settings ToKeywords(Settings settings, const sql::TlsMaterial& tls, const sql::TlsFiles& files) {
  settings.emplace("client_encoding", "UTF8");
  settings.emplace("gssencmode", "disable");  // It would be tried before TLS, and in its place.

  // Given roots, the library verifies in every mode, and "prefer" would then go on in the clear.
  std::string& mode = settings["sslmode"];
  if (mode == "require" && tls.roots) mode = "verify-full";
  if (mode.starts_with("verify-") && (tls.roots || !settings.contains("sslrootcert"))) {
    settings["sslrootcert"] = files.RootsPath();
  }
  if (tls.identity) settings["sslcert"] = settings["sslkey"] = files.IdentityPath();

  Settings keywords;
  std::string options = settings["options"];
  for (const auto& [key, value] : settings) {
    if (IsKeyword(key)) {
      keywords[key] = value;
    } else {
      options += " -c " + EscapeOption(key + "=" + value);
    }
  }
  keywords["options"] = options;
  return keywords;
}

}  // namespace velmor::postgres

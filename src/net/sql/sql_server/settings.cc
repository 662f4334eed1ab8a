#include "net/sql/sql_server/settings.h"

#include <utility>

#include "base/numbers.h"
#include "base/text.h"
#include "net/query.h"
#include "net/url.h"

namespace velmor::sql_server {
namespace {

constexpr std::pair<std::string_view, std::string_view> kSynonyms[] = {
    {"data source", "server"},
    {"address", "server"},
    {"addr", "server"},
    {"network address", "server"},
    {"user", "user id"},
    {"uid", "user id"},
    {"pwd", "password"},
    {"initial catalog", "database"},
    {"application name", "app name"}};

void Add(Parameters& parameters, std::string_view written_key, std::string value) {
  std::string key = AsciiLower(TrimSpace(written_key));
  for (const auto& [synonym, name] : kSynonyms) {
    if (key == synonym) key = name;
  }
  parameters.emplace(std::move(key), std::move(value));
}

Result<Parameters> ParseUrl(std::string_view text) {
  const net::Url url = TRY(net::Url::Parse(text));
  Parameters parameters;
  parameters["server"] = url.Hostname() + ReplaceAll(url.Path(), "/", "\\");
  if (!url.Port().empty()) parameters["port"] = url.Port();
  if (url.user) {
    parameters["user id"] = url.user->name;
    parameters["password"] = url.user->password.value_or("");
  }

  const net::Query query = TRY(net::Query::Parse(url.raw_query));
  for (const auto& [key, values] : query) Add(parameters, key, values.front());
  return parameters;
}

// Takes `text` from behind an opening brace or quote to behind its `closing`, which stands for
// itself when it is doubled.
Result<std::string> ConsumeEnclosed(std::string_view& text, std::string_view closing) {
  std::string value;
  while (true) {
    const Halves halves = Cut(text, closing);
    if (!halves.found) return Error("value not terminated");
    value += halves.before;
    text = halves.after;
    if (!ConsumePrefix(text, closing)) return value;
    value += closing;
  }
}

Result<Parameters> ParsePairs(std::string_view text, std::string_view opening,
                              std::string_view closing) {
  Parameters parameters;
  while (!(text = TrimLeft(text, "; ")).empty()) {
    const Halves pair = Cut(text, "=");
    if (!pair.found || Contains(pair.before, ';')) return Error("key without value");

    text = TrimLeft(pair.after, " ");
    const bool enclosed = ConsumePrefix(text, opening);
    Add(parameters, pair.before,
        enclosed ? TRY(ConsumeEnclosed(text, closing))
                 : std::string(TrimSpace(Cut(text, ";").before)));
    text = Cut(text, ";").after;
  }
  return parameters;
}

Result<Parameters> ParseParameters(std::string_view dsn) {
  if (dsn.starts_with("sqlserver://")) return ParseUrl(dsn);
  if (ConsumePrefix(dsn, "odbc:")) return ParsePairs(dsn, "{", "}");
  return ParsePairs(dsn, "\"", "\"");
}

Result<bool> ParseSwitch(std::string_view text) {
  if (EqualsIgnoreCase(text, "yes")) return true;
  if (EqualsIgnoreCase(text, "no")) return false;
  return ParseBool(text);
}

}  // namespace

Result<Settings> Settings::From(const Parameters& parameters) {
  const auto get = [&](std::string_view key) -> std::string_view {
    const auto found = parameters.find(key);
    return found != parameters.end() ? std::string_view(found->second) : "";
  };

  Settings settings;
  const Halves address = Cut(TrimPrefix(get("server"), "tcp:"), ",");
  const Halves server = Cut(address.before, "\\");
  const bool local = server.before.empty() || server.before == "." || server.before == "(local)";
  settings.host = local ? "localhost" : server.before;
  settings.instance = server.after;
  if (const std::string_view port = address.found ? address.after : get("port"); !port.empty()) {
    settings.port = TRY(ParseInt<uint16_t>(TrimSpace(port)), "invalid tcp port");
  }

  settings.user = get("user id");
  settings.password = get("password");
  settings.database = get("database");
  settings.application = get("app name");
  settings.read_only = EqualsIgnoreCase(get("applicationintent"), "ReadOnly");
  if (const std::string_view seconds = get("dial timeout"); !seconds.empty()) {
    settings.connect_timeout = TRY(ParseInt<uint16_t>(seconds), "invalid dial timeout") * 1s;
  }

  const std::string_view encrypt = get("encrypt");
  if (EqualsIgnoreCase(encrypt, "disable")) {
    settings.encryption = Encryption::kNone;
  } else if (!encrypt.empty()) {
    if (TRY(ParseSwitch(encrypt), "invalid encrypt")) settings.encryption = Encryption::kAll;
    settings.verify = true;
  }
  if (const std::string_view trust = get("trustservercertificate"); !trust.empty()) {
    settings.verify = !TRY(ParseSwitch(trust), "invalid trust server certificate");
  }
  settings.roots_file = get("certificate");
  return settings;
}

Result<Settings> Settings::Parse(std::string_view dsn) {
  const Result<Parameters> parameters = ParseParameters(dsn);
  if (!parameters) return Error("invalid DSN");

  Settings settings = TRY(From(*parameters));
  settings.foreign_markers = true;
  return settings;
}

}  // namespace velmor::sql_server

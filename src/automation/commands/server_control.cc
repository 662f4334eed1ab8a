#include "automation/commands/server_control.h"

#include "automation/commands/console.h"
#include "base/host_name.h"
#include "base/text.h"
#include "net/address.h"

namespace velmor::commands {
namespace {

bool IsThisHost(const std::string& host) {
  if (const auto address = net::IpAddress::Parse(host)) return address->IsLoopback();
  return EqualsIgnoreCase(host, "localhost") || EqualsIgnoreCase(host, HostName());
}

Result<std::string> Ask(const std::string& url) {
  const web::Trust trust = TrustFor(TRY(net::Url::Parse(url), "failed to http"));
  const http::StreamedReply reply =
      TRY(web::Send({}, {.url = url, .trust = trust}), "failed to http");
  return TRY(ReadAll(*reply.body), "failed to read body");
}

}  // namespace

web::Trust TrustFor(const net::Url& url) {
  const bool is_own = url.scheme != "http" && IsThisHost(url.Hostname());
  return is_own ? web::Trust::kPlatformCertificate : web::Trust::kSystemRoots;
}

void SendServerCommand(const Configuration& configuration, std::string_view section,
                       std::string_view path) {
  const log::Logger logger = SetUpConsoleLogging(configuration, "stdout");
  const auto setting = [&](std::string_view name) {
    return configuration.GetString(fmt::format("{}.{}", section, name));
  };
  const bool secure = !setting("cert").empty() || !setting("certkey").empty();
  const std::string url =
      fmt::format("{}://localhost:{}/{}", secure ? "https" : "http", setting("port"), path);

  if (const Result<std::string> body = Ask(url)) {
    logger.Info("{}", *body);
  } else {
    logger.Error("{}", body.error());
  }
}

}  // namespace velmor::commands

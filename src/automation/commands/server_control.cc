/*
 * Sends one request to a server on this host and logs the outcome; since nothing is returned, the
 * log is the only sign of a failure.
 */
#include "automation/commands/server_control.h"

#include "automation/commands/console.h"
#include "automation/web/request.h"

namespace velmor::commands {
namespace {

Result<std::string> Ask(const std::string& url) {
  const http::StreamedReply reply =
      TRY(web::Send({}, {.url = url, .trust = web::TrustFor(url)}), "failed to http");
  return TRY(ReadAll(*reply.body), "failed to read body");
}

}  // namespace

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

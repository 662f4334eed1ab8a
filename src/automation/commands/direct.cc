#include "automation/commands/direct.h"

#include <cstdlib>

#include "automation/commands/console.h"
#include "automation/commands/runs.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/bus/client.h"
#include "platform/daemon/stop_signals.h"
#include "platform/log/logged.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::commands {
namespace {

// Gives the action's identifier. Unless a source folder is set, the file's own folder becomes it.
std::string LocateAction(Configuration& configuration, const std::string& file) {
  if (!configuration.GetString("direct.source").empty()) return file;
  const auto [folder, name] = SplitPath(file);
  configuration.Set("direct.source", folder);
  return std::string(name);
}

// Standard input is read only on request, so that a script's own input is left alone.
Result<std::string> ReadPayload(const std::string& file) {
  if (file.empty()) return std::string();
  if (file == "-") return ReadStandardInput();
  return TRY(ReadPayloadFile(file), "failed to read file");
}

Result<action::RunRequest> MakeRequest(const Configuration& configuration, std::string action_id,
                                       std::span<const std::string> arguments) {
  action::RunRequest request{.action = {.action_id = std::move(action_id)}};
  request.variables = TRY(ReadRunVariables(configuration, "direct"));
  request.variables.trigger_values.Set("Args", TextList(arguments.begin(), arguments.end()));
  std::string payload = TRY(ReadPayload(configuration.GetString("direct.payload")));
  request.input = action::NewPayload(Blob{std::move(payload)});
  return request;
}

Result<std::string> PrintedForm(const Value& data) {
  if (!data.IsList() && !data.IsObject()) return val::Binary(data);
  return json::Encode(data, {.indent = "  "});
}

}  // namespace

Status RunActionLocal(Configuration configuration, std::span<const std::string> arguments) {
  const bool debug = TRY(configuration.Get<bool>("direct.debug"));
  const bool quiet = TRY(configuration.Get<bool>("direct.nooutput"));
  const log::Logger logger = SetUpConsoleLogging(configuration, "stderr", debug);
  bus::Client bus({.name = "action",
                   .listener = bus::LoggerListener(logger.NewLogger("fernwick.client.mbroker"))});

  std::string action_id = LocateAction(configuration, arguments.front());
  const auto engine = TRY(CreateEngine(configuration, "direct", logger, bus));
  action::RunRequest request =
      TRY(log::Logged(logger, MakeRequest(configuration, std::move(action_id), arguments)));

  const auto run = [&](const Context& context) -> Status {
    const action::Outcome out = engine->Run(context, std::move(request)).out;
    if (!out) {
      logger.Error("failed to execute: {}", out.error());
    } else if (out->has_value() && !quiet) {
      // Output that JSON cannot write is not printed, and the run still counts as done; the log
      // tells why nothing came.
      const Result<std::string> printed = PrintedForm((*out)->GetPayload());
      if (printed) {
        PrintBytes(*printed);
      } else {
        logger.Error("failed to print the output: {}", printed.error());
      }
    }
    return {};
  };
  // The first interrupt also closes the engine's connections and pools, which a run that does not
  // heed its cancellation would otherwise hold until the process ends.
  return RunUntilSignalled(run, [&logger, &engine](int signals) {
    logger.Info("interrupted");
    if (signals > 1) std::_Exit(EXIT_FAILURE);
    engine->Destroy();
  });
}

}  // namespace velmor::commands

#include "automation/commands/action_server/routes.h"
#include "automation/commands/action_server/runner.h"

namespace velmor::commands {
namespace {

Result<action::RunRequest> ReadRunRequest(bus::Message& request) {
  return ParseRunRequest(TRY(ReadAll(request.body), "failed to read body"));
}

}  // namespace

bus::Router BusRoutes(action::Manager& engine, const log::Logger& logger) {
  const Runner runner(engine, logger);

  // The context is the bus client's own, so a run outlives a caller that gives up.
  const auto run = [runner, logger](const Context& context, bus::Message& request,
                                    bus::ReplyWriter& reply) -> Status {
    logger.Info("receive API action MB");
    RunResult result = TRY(runner.Run(context, TRY(ReadRunRequest(request))));
    reply.AddValue("out", std::move(result.out));
    reply.AddValue("tv", std::move(result.trigger_values));
    return {};
  };
  const auto start = [runner, logger](const Context&, bus::Message& request,
                                      bus::ReplyWriter& reply) -> Status {
    logger.Info("receive API post actions MB");
    reply.AddValue("id", TRY(runner.Start(TRY(ReadRunRequest(request)))));
    return {};
  };

  bus::Router router;
  bus::Router& base = router.Base("/doverin");
  base.Handle("/action", run);
  base.Handle("/runactions", start, {.values = {{"Method", "POST"}}});
  return router;
}

}  // namespace velmor::commands

#include "automation/commands/action_server/replies.h"
#include "automation/commands/action_server/routes.h"
#include "automation/commands/action_server/runner.h"
#include "base/text.h"
#include "platform/log/logged.h"
#include "value/json.h"

namespace velmor::commands {
namespace {

class RunHandlers {
 public:
  RunHandlers(action::Manager& engine, const log::Logger& logger)
      : engine_(engine), runner_(engine, logger), logger_(logger) {}

  Result<http::Response> RunRequested(http::Request& request) const {
    logger_.Info("receive API action");
    return RunAndWait(request, TRY(ReadRunRequest(request)));
  }

  Result<http::Response> RunStored(http::Request& request) const {
    logger_.Info("receive API action id");
    const std::string& id = request.Variable("id");
    if (id.empty() || id.ends_with('/')) {
      return http::WithStatus(http::kNotFound, Errorf("invalid id: {}", Quote(id)));
    }
    return RunAndWait(request, {.action = {.action_id = id}});
  }

  Result<http::Response> StartRequested(http::Request& request) const {
    logger_.Info("receive API post actions");
    return Start(request);
  }

  Result<http::Response> StartStored(http::Request& request) const {
    logger_.Info("receive API post actions id");
    return Start(request);
  }

  Result<http::Response> ListRuns(http::Request& /*request*/) const {
    logger_.Info("receive API get actions");
    return RawJsonResponse(TRY(json::Encode(engine_.GetExecuteContextIdList())));
  }

  Result<http::Response> FindRun(http::Request& request) const {
    logger_.Info("receive API get actions id");
    const auto run = engine_.GetExecuteContext(request.Variable("id"));
    return run ? RunUnderWayResponse(run->GetId()) : http::EmptyResponse(http::kNotFound);
  }

  Result<http::Response> CancelRun(http::Request& request) const {
    logger_.Info("receive API delete actions id");
    const auto run = engine_.GetExecuteContext(request.Variable("id"));
    if (!run) return http::EmptyResponse(http::kNotFound);
    run->Cancel();
    return http::EmptyResponse();
  }

  Result<http::Response> ClearCache(http::Request& /*request*/) const {
    logger_.Debug("receive API clearCache");
    engine_.ClearCache();
    return http::EmptyResponse();
  }

 private:
  Result<action::RunRequest> ReadRunRequest(http::Request& request) const {
    const Result<std::string> body = request.ReadBody();
    if (!body) return log::Logged(logger_, body.error().Wrap("failed to read body"));
    Result<action::RunRequest> run = ParseRunRequest(*body, request.Variable("id"));
    if (!run) return http::WithStatus(http::kBadRequest, log::Logged(logger_, run.error()));
    return run;
  }

  // A caller that hangs up cancels the run.
  Result<http::Response> RunAndWait(http::Request& request, action::RunRequest run) const {
    const Result<RunResult> result = runner_.Run(request.GetContext(), std::move(run));
    if (!result) return http::WithStatus(http::kBadRequest, result.error());
    return log::Logged(logger_, RunResultResponse(*result));
  }

  // A run that cannot start now is refused as one that its caller may ask for again later.
  Result<http::Response> Start(http::Request& request) const {
    const Result<std::string> started = runner_.Start(TRY(ReadRunRequest(request)));
    if (!started) {
      logger_.Warn("{}", started.error());
      return http::WithStatus(http::kServiceUnavailable, started.error());
    }
    return RunUnderWayResponse(*started);
  }

  action::Manager& engine_;
  Runner runner_;
  log::Logger logger_;
};

}  // namespace

void AddRunRoutes(const http::Router& router, action::Manager& engine, const log::Logger& logger) {
  const auto to = [handlers = RunHandlers(engine, logger)](auto handler) {
    return std::bind_front(handler, handlers);
  };
  http::Router runs = router.Group("", http::MapErrors(RunErrorResponse));
  runs.Any("/action", to(&RunHandlers::RunRequested));
  runs.Any("/action/{id...}", to(&RunHandlers::RunStored));
  runs.Get("/actions/clear", to(&RunHandlers::ClearCache));
  runs.Get("/runactions", to(&RunHandlers::ListRuns));
  runs.Post("/runactions", to(&RunHandlers::StartRequested));
  runs.Post("/runactions/{id}", to(&RunHandlers::StartStored));
  runs.Get("/runactions/{id}", to(&RunHandlers::FindRun));
  runs.Delete("/runactions/{id}", to(&RunHandlers::CancelRun));
}

}  // namespace velmor::commands

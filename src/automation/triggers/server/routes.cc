#include "automation/triggers/server/routes.h"

#include "automation/triggers/server/intake.h"
#include "base/numbers.h"
#include "base/sqlite/database.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"

namespace velmor::triggers {
namespace {

http::Response Refuse(const log::Logger& logger, const Error& error, int status) {
  logger.Error("{}", error);
  return JsonErrorResponse(error, status);
}

// A reading that could not be stored is no fault of its sender's, which may post it again: soon,
// when the store was only locked for a while.
int StatusOf(const Error& error) {
  if (!error.Is(kErrNotStored)) return http::kBadRequest;
  return error.Is(sqlite::kErrBusy) ? http::kServiceUnavailable : http::kInternalServerError;
}

http::Response Answer(const log::Logger& logger, const Status& outcome) {
  return outcome ? http::EmptyResponse()
                 : Refuse(logger, outcome.error(), StatusOf(outcome.error()));
}

Result<int64_t> RowId(const net::Query& query, std::string_view key) {
  return TRY(ParseInt(query.Get(key)), "invalid {} query parameter", key);
}

Status Repost(Manager& manager, const net::Query& query) {
  if (query.Has("id")) {
    const int64_t id = TRY(RowId(query, "id"));
    return manager.RepostEventsById(id, id);
  }

  if (!query.Has("start")) return Error("no id or start query parameter");
  const int64_t start = TRY(RowId(query, "start"));
  const int64_t end = query.Has("end") ? TRY(RowId(query, "end")) : start;
  return manager.RepostEventsById(start, end);
}

}  // namespace

http::Router Routes(Manager& manager, const ServerLoggers& loggers, std::function<void()> stop) {
  http::Router router;

  router.Post("/datareadings", [&manager, traffic = loggers.traffic](http::Request& request) {
    const Result<std::string> body = request.ReadBody();
    if (!body) {
      return Refuse(traffic, body.error().Wrap("failed to read body"), http::kInternalServerError);
    }
    return Answer(traffic, TakeReadings(manager, traffic, *body));
  });

  router.Post("/trigger/repost", [&manager, logger = loggers.general](http::Request& request) {
    logger.Info("receive repost");
    return Answer(logger, Repost(manager, request.GetQuery()));
  });

  router.Get("/triggers/reload", [&manager, logger = loggers.general](http::Request& /*request*/) {
    logger.Info("Receive server/reload");
    manager.ReloadAll().Ignore();  // A server that is stopping reads the files at its next start.
    return http::EmptyResponse();
  });

  router.Get("/server/stop",
             [stop = std::move(stop), logger = loggers.general](http::Request& /*request*/) {
               logger.Info("receive server/stop");
               stop();
               return http::EmptyResponse();
             });

  router.Get("/health", ServeHealth);
  return router;
}

}  // namespace velmor::triggers

#include "automation/triggers/server/routes.h"

#include "automation/triggers/server/intake.h"
#include "base/numbers.h"
#include "base/sqlite/database.h"
#include "platform/readings/record.h"
#include "platform/rest/body_bounds.h"
#include "platform/rest/health.h"
#include "platform/rest/replies.h"

namespace velmor::triggers {
namespace {

// A refusal of a list tells the sender which of its readings to post again: those not stored.
http::Response Refuse(const log::Logger& logger, const Error& error, int status) {
  logger.Error("{}", error);
  const auto* not_stored = error.As<NotStoredDetail>();
  if (not_stored == nullptr) return JsonErrorResponse(error, status);
  return JsonResponse(
      readings::DatareadingsRefusal{error.Text(),
                                    {not_stored->positions.begin(), not_stored->positions.end()}},
      status);
}

// A reading that could not be stored, or that came while the manager was stopping, is no fault of
// its sender's, which may post it again: soon, when the store was only locked for a while, and
// once a manager runs again, when this one was going away.
int StatusOf(const Error& error) {
  if (IsRefusal(error)) return http::kBadRequest;
  if (error.Is(kErrCanceled) || error.Is(sqlite::kErrBusy)) return http::kServiceUnavailable;
  return http::kInternalServerError;
}

http::Response Answer(const log::Logger& logger, const Status& outcome) {
  if (outcome) return http::EmptyResponse();
  const Error& error = outcome.error();
  return Refuse(logger, error.Is(kErrCanceled) ? error.Wrap("trigger manager is stopping") : error,
                StatusOf(error));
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

  // A declared length past the bound is refused before the handler, as the handler's refusals are.
  router.Group("", JsonErrors())
      .WithBodyLimit(kMaxReadingsBody)
      .Post("/datareadings", [&manager, traffic = loggers.traffic](http::Request& request) {
        const Result<std::string> body = request.ReadBody();
        if (!body) {
          return Refuse(traffic, body.error().Wrap("failed to read body"),
                        http::StatusOf(body.error()));
        }
        // A body counts among those that the server holds as what it has become once decoded.
        Result<Value> decoded = Value();
        if (body->starts_with('{') || body->starts_with('['))
          decoded = DecodeBody<Value>(request, *body);
        if (!decoded && http::StatusOf(decoded.error(), 0) != 0) {
          return Refuse(traffic, decoded.error(), http::StatusOf(decoded.error()));
        }
        return Answer(traffic, TakeReadings(manager, traffic, *body, decoded.value_or(Value())));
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

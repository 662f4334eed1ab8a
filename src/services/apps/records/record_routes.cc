/*
 * Serves the routes that list, create, read, replace and delete the JSON records of one folder.
 * AddRecordRoutes() puts a single shared handler object behind all of them; each handler logs its
 * operation, calls the folder and turns the result into a reply. A change calls the kind's
 * reload() once the folder has succeeded and before the reply is returned. Failures are logged and
 * answered as JSON errors.
 */
#include "services/apps/records/record_routes.h"

#include <memory>

#include "platform/rest/replies.h"

namespace velmor::apps {
namespace {

// The handlers are const and keep nothing between requests, so one object can serve every route;
// what changes lies in the folder and behind reload().
class RecordHandlers {
 public:
  RecordHandlers(RecordKind kind, const log::Logger& logger)
      : kind_(std::move(kind)), logger_(logger) {}

  http::Response List(http::Request& request) const {
    const std::string operation = Operation("Get", "s");
    // The listing's text counts among the bodies that the server holds as it grows.
    const auto hold = [&request](size_t bytes) { return request.HoldDecoded(bytes); };
    const Result<std::string> listing = kind_.folder.List(operation, hold);
    // A listing that the room cannot hold now is refused as that, not as a broken record.
    if (!listing)
      return Refuse(listing.error(), http::StatusOf(listing.error(), http::kBadRequest));
    return Answer(listing, http::kOk);
  }

  http::Response Get(http::Request& request) const {
    const std::string operation = Operation("Get");
    // A record that does not exist is answered with kBadRequest, as is any other failure that goes
    // through Answer().
    return Answer(kind_.folder.Read(operation, request.Variable("id")), http::kOk);
  }

  http::Response Create(http::Request& request) const {
    const std::string operation = Operation("Create");
    const Result<std::string> body = ReadBody(request);
    if (!body) return Refuse(body.error(), http::StatusOf(body.error()));
    // The check runs inside the folder's Create(), before the file is written, so a refused record
    // leaves the folder as it was and reload() is not called.
    auto created = kind_.folder.Create(operation, *body, kind_.check, HeldBy(request));
    if (!created) return Refuse(created.error(), http::kBadRequest);
    kind_.reload();
    http::Response response =
        http::ContentResponse(kJsonContentType, std::move(created->second), http::kCreated);
    response.headers.Set("Location", fmt::format("{}/{}", kind_.prefix, created->first));
    return response;
  }

  http::Response Modify(http::Request& request) const {
    const std::string operation = Operation("Modify");
    const Result<std::string> body = ReadBody(request);
    if (!body) return Refuse(body.error(), http::StatusOf(body.error()));
    // Write() does not ask whether the record exists, so a PUT to an unused identifier stores a
    // new one and is still answered with kOk.
    const Result<std::string> stored =
        kind_.folder.Write(operation, request.Variable("id"), *body, kind_.check, HeldBy(request));
    if (stored) kind_.reload();
    return Answer(stored, http::kOk);
  }

  http::Response Delete(http::Request& request) const {
    const Status removed = kind_.folder.Remove(Operation("Delete"), request.Variable("id"));
    if (!removed) return Refuse(removed.error(), http::kBadRequest);
    kind_.reload();
    return http::EmptyResponse();
  }

 private:
  // Logs "receive <operation>" and gives the operation's name.
  std::string Operation(std::string_view verb, std::string_view plural = {}) const {
    std::string operation = fmt::format("{}{}{}", verb, kind_.singular, plural);
    logger_.Info("receive {}", operation);
    return operation;
  }

  // Reads a record's body into a Value whose cost counts among the bodies that the server holds.
  static RecordDecoder HeldBy(http::Request& request) {
    // The decoder refers to the request and must not outlive it; here it is used only during the
    // folder's call.
    return [&request](std::string_view body) { return DecodeBody<Value>(request, body); };
  }

  static Result<std::string> ReadBody(http::Request& request) {
    return TRY(request.ReadBody(), "Internal Server Error");
  }

  http::Response Refuse(const Error& error, int status) const {
    logger_.Error("{}", error);
    return JsonErrorResponse(error, status);
  }

  http::Response Answer(const Result<std::string>& body, int status) const {
    if (!body) return Refuse(body.error(), http::kBadRequest);
    return http::ContentResponse(kJsonContentType, *body, status);
  }

  RecordKind kind_;
  log::Logger logger_;
};

}  // namespace

void AddRecordRoutes(http::Router& router, RecordKind kind, const log::Logger& logger) {
  // Copied before the kind is moved into the handlers, since the routes below still need it.
  const std::string prefix = kind.prefix;
  const auto handlers = std::make_shared<const RecordHandlers>(std::move(kind), logger);
  // Each bound function shares ownership of the handlers, which therefore live as long as any
  // route that uses them, past the end of this function.
  const auto bind = [handlers](http::Response (RecordHandlers::*handler)(http::Request&) const) {
    return [handlers, handler](http::Request& request) -> Result<http::Response> {
      return ((*handlers).*handler)(request);
    };
  };
  router.Get(prefix, bind(&RecordHandlers::List));
  router.Post(prefix, bind(&RecordHandlers::Create));
  router.Get(prefix + "/{id}", bind(&RecordHandlers::Get));
  router.Put(prefix + "/{id}", bind(&RecordHandlers::Modify));
  router.Delete(prefix + "/{id}", bind(&RecordHandlers::Delete));
}

}  // namespace velmor::apps

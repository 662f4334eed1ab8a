/*
 * Runs errors through the real middleware and checks the status and exact bytes a client would
 * get. Answer() stands in for a route that always fails, so each case covers the error builders,
 * StatusFor() and the body format together.
 */
#include "services/control/replies/replies.h"

#include <gtest/gtest.h>

#include "net/http/server_testing.h"
#include "platform/log/log_testing.h"
#include "platform/rest/app_error.h"

namespace velmor::control {
namespace {

http::TestReply Answer(http::Middleware family, const Error& error) {
  const auto fail = [&error](http::Request&) -> Result<http::Response> { return error; };
  return http::Call(http::Wrap(std::move(family), fail), "GET", "/");
}

// The less obvious cases: a wrapped error keeps its kind's status, kErrNotFound is not among the
// mapped kinds and so gives 500, and an explicit 501 wins over the 404 of its kind.
TEST(RepliesTest, AnswersEachKindOfErrorWithItsStatus) {
  const log::CapturedLog log;
  const struct {
    Error error;
    int status;
    std::string_view body;
  } cases[] = {
      {ParameterError("", "bad").Wrap("step"), 400, R"({"error":"step: bad"})"},
      {NotFoundError("folder", "a"), 404, R"({"error":"folder not found: a"})"},
      {MakeError({.code = kCodeNotFound, .message = "gone"}), 404, R"({"error":"gone"})"},
      {ExistError("file"), 409, R"({"error":"file already exists"})"},
      {kErrNotFound, 500, R"({"error":"not found"})"},
      {http::WithStatus(501, ResourceNotFound("device")), 501, R"({"error":"device not found"})"},
      {WithMessage("M", Error("T")), 500,
       R"({"DetailMessage":"T","Message":"M","detail":"T","error":"M"})"},
  };
  for (const auto& [error, status, body] : cases) {
    const http::TestReply reply = Answer(PlainErrors(), error);
    EXPECT_EQ(reply.status, status) << body;
    EXPECT_EQ(reply.body, body);
  }
}

// The exact comparison also pins the line feed that ends this family's bodies.
TEST(RepliesTest, TheWordsOfADatabaseGoOnlyToTheLog) {
  const log::CapturedLog log;
  const http::TestReply reply = Answer(LineErrors(), DatabaseError(Error("disk full"), "blob"));
  EXPECT_EQ(reply.body, "{\"error\":\"internal database error\"}\n");
  EXPECT_TRUE(log.Has("ERROR internal database error: disk full"));
}

}  // namespace
}  // namespace velmor::control

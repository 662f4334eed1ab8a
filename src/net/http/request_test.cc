/*
 * Runs small handlers through Call() to check that a replaced body can be read again and that a
 * path set as written keeps its escapes.
 */
#include "net/http/request.h"

#include "net/http/response.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

TEST(RequestTest, ABodyReadAheadCanBeHandedOnAgain) {
  const Handler handler = [](Request& request) -> Result<Response> {
    const std::string first = TRY(request.ReadBody());
    request.ReplaceBody(first + "!");
    const std::string second = TRY(request.ReadBody());
    // The third read finds the replacement at its end and gives an empty text, not the first body
    // again.
    return TextResponse(first + "|" + second + "|" + TRY(request.ReadBody()));
  };
  EXPECT_EQ(Call(handler, "POST", "/", "body").body, "body|body!|");
}

TEST(RequestTest, APathSetAsWrittenKeepsItsEscapes) {
  const Handler handler = [](Request& request) -> Result<Response> {
    request.SetWrittenPath("/manager" + request.RawPath() + "/a b");
    return TextResponse(request.RawPath() + "|" + request.Path());
  };
  // The "%2F" survives in the raw path, while the bare space is escaped to "%20".
  EXPECT_EQ(Call(handler, "GET", "/cameras/A%2FB%20c").body,
            "/manager/cameras/A%2FB%20c/a%20b|/manager/cameras/A/B c/a b");
}

}  // namespace
}  // namespace velmor::http

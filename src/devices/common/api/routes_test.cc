/*
 * Drives the routes through http::Call and compares statuses and bodies. Each test builds a router
 * with ErrorReplies, adds routes behind it, then sends requests. The two binding tests run tables
 * of steps against the fixture's store, so a step starts from what the earlier ones left and the
 * order of the rows matters. The data kind test alters its list between requests.
 */
#include "devices/common/api/routes.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "devices/common/api/replies.h"
#include "devices/common/store/bindings_testing.h"
#include "net/http/server_testing.h"

namespace velmor::devices {
namespace {

using BindingRoutesTest = BindingsFixture;

// A refused change must leave the binding untouched, so later rows show the record again: NumOrder
// 1 and 5 are sent beside a bad entry, and the GET after them still shows 0.
TEST_F(BindingRoutesTest, FollowABindingThroughItsLife) {
  http::Router router;
  router.Use(ErrorReplies());
  AddBindingRoutes(router, bindings_);

  const std::string body =
      R"({"DeviceId":"d","KindId":"k","AreaId":"a","Name":"n","Enabled":true})";
  // "Enabled" is not among the members read at creation, hence the disabled record expected below.
  const http::TestReply created = http::Call(router, "POST", "/virtuals", body);
  EXPECT_EQ(created.status, http::kCreated);

  // In the table "<id>" stands for the binding's id, and "<ID>" for the same in upper case.
  const std::string id = MUST(store_.GetAll()).at(0).id;
  const auto filled = [&id](std::string_view text) {
    return ReplaceAll(ReplaceAll(text, "<id>", id), "<ID>", AsciiUpper(id));
  };
  // Members stand in the order of Binding::kFields, since bodies are compared as text.
  const auto record = [](bool enabled, int order) {
    return fmt::format(R"({{"Id":"<id>","DeviceId":"d","KindId":"k","Enabled":{},"AreaId":"a",)"
                       R"("LayerId":"","Name":"n","NumOrder":{}}})",
                       enabled, order);
  };
  EXPECT_EQ(created.body, filled(record(false, 0)));

  const std::string not_found = R"({"error":"virtual device not found"})";
  const std::string invalid_id = R"({"error":"invalid id"})";
  // Texts of the bound pass it, and one byte more is refused whole.
  const std::string longest(kMaxBindingTextLength, 'x');
  const std::string too_long = longest + "x";
  // A null "Name" counts as absent, so the name stays "n". In the last PATCH the entry with
  // NumOrder 2 replaces the one with Name "m", so the reply shows order 2 and still "n", and the
  // entry without an id is dropped. The row with two 512-byte texts gets past the length check and
  // is refused for its absent device, with 404 and not 400.
  const struct {
    std::string method, path, body;
    int status;
    // Absent where only the status is checked, as for a body that does not decode.
    std::optional<std::string> reply;
  } steps[] = {
      {"POST", "", body, 409, R"({"error":"virtual device already exist"})"},
      {"POST", "", R"({"DeviceId":"absent"})", 404, R"({"error":"device not found"})"},
      {"POST", "", body + " rest", 400, std::nullopt},
      {"POST", "", R"({"DeviceId":"d","KindId":")" + too_long + R"("})", 400,
       R"({"error":"KindId is longer than 512 bytes"})"},
      {"POST", "",
       R"({"DeviceId":"absent","KindId":")" + longest + R"(","Name":")" + longest + R"("})", 404,
       R"({"error":"device not found"})"},
      {"GET", "/<ID>", "", 404, not_found},
      {"PUT", "/<id>", R"({"Id":"<ID>"})", 400, invalid_id},
      {"PUT", "/<id>", "{}", 400, invalid_id},
      {"PUT", "/<ID>", R"({"Id":"<id>"})", 404, not_found},
      {"PUT", "/<id>", R"({"Id":"<id>","Name":"unwritable"})", 500,
       R"({"error":"unable to save virtual device change"})"},
      {"PUT", "/<id>", R"({"Id":"<id>","Enabled":true,"Name":null} rest)", 200, record(true, 0)},
      {"PATCH", "", "null", 200, "[]"},
      {"PATCH", "", R"([{"Id":"<id>","NumOrder":1},{"Id":"x"}])", 404, not_found},
      {"PUT", "/<id>", R"({"Id":"<id>","Name":")" + too_long + R"("})", 400,
       R"({"error":"Name is longer than 512 bytes"})"},
      {"PATCH", "", R"([{"Id":"<id>","NumOrder":5},{"Id":"x","LayerId":")" + too_long + R"("}])",
       400, R"({"error":"LayerId is longer than 512 bytes"})"},
      {"GET", "/<id>", "", 200, record(true, 0)},
      {"PATCH", "", R"([{"Id":"<id>","Name":"m"},{},{"Id":"<id>","NumOrder":2}])", 200,
       "[" + record(true, 2) + "]"},
      {"POST", "/<id>/unlisten", "", 200, record(false, 2)},
      {"GET", "/<id>", "", 200, record(false, 2)},
      {"DELETE", "/<id>", "", 200, R"("")"},
      {"DELETE", "/<id>", "", 404, not_found},
      {"GET", "", "", 200, "[]"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method + " " + step.path + " " + step.body);
    const http::TestReply reply =
        http::Call(router, step.method, "/virtuals" + filled(step.path), filled(step.body));
    EXPECT_EQ(reply.status, step.status);
    if (step.reply) {
      EXPECT_EQ(reply.body, filled(*step.reply));
    }
  }
}

// The PUT body decodes as a BindingChange, which has no "Id" member, so a foreign "Id" is ignored.
// NumOrder 3 from one row is still there in the next, where an empty "Name", unlike a null one,
// overwrites "n".
TEST_F(BindingRoutesTest, WithoutIdsInBodiesPutTakesTheChangeAloneAndPatchIsNotServed) {
  http::Router router;
  router.Use(ErrorReplies());
  AddBindingRoutes(router, bindings_, {.put_repeats_id = false, .serve_patch = false});
  const std::string id = Bind("d", "k");
  const std::string path = "/virtuals/" + id;

  const struct {
    std::string method, path, body;
    int status;
    // Matched as a substring; the empty one in the 405 row accepts any body.
    std::string reply_part;
  } steps[] = {
      {"PUT", path, "{}", 200, R"("Name":"")"},
      {"PUT", path, R"({"Name":"n","Id":"ignored"})", 200, R"("Id":")" + id},
      {"PUT", path, R"({"Name":null,"NumOrder":3})", 200, R"("Name":"n","NumOrder":3)"},
      {"PUT", path, R"({"Name":""})", 200, R"("Name":"","NumOrder":3)"},
      {"PUT", path, "", 400, "error"},
      {"PUT", "/virtuals/" + AsciiUpper(id), "{}", 404, "virtual device not found"},
      {"PATCH", "/virtuals", "[]", 405, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.method + " " + step.path + " " + step.body);
    const http::TestReply reply = http::Call(router, step.method, step.path, step.body);
    EXPECT_EQ(reply.status, step.status);
    EXPECT_THAT(reply.body, testing::HasSubstr(step.reply_part));
  }
}

TEST(DataKindRoutesTest, KindsThatChangeAreAskedForAtEachRequest) {
  http::Router router;
  router.Use(ErrorReplies());
  std::vector<DataKind> kinds = {{.id = "a"}};
  // Captured by reference, so the push_back below reaches the route: the same path gives 404
  // before it and 200 after it.
  AddDataKindRoutes(router, [&kinds] { return kinds; });

  EXPECT_EQ(http::Call(router, "GET", "/datakinds/b").status, http::kNotFound);
  kinds.push_back({.id = "b", .name = "B"});
  EXPECT_THAT(http::Call(router, "GET", "/datakinds").body, testing::HasSubstr(R"("Id":"b")"));
  const http::TestReply found = http::Call(router, "GET", "/datakinds/b");
  EXPECT_EQ(found.status, http::kOk);
  EXPECT_THAT(found.body, testing::HasSubstr(R"("Name":"B")"));
}

}  // namespace
}  // namespace velmor::devices

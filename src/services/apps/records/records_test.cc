#include <gmock/gmock.h>

#include "base/file.h"
#include "base/memory_account.h"
#include "net/http/server_testing.h"
#include "services/apps/records/definitions.h"
#include "services/apps/records/record_routes.h"
#include "support/expect.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::apps {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

class RecordRoutesTest : public testing::Test {
 protected:
  RecordRoutesTest() {
    AddRecordRoutes(router_,
                    {.prefix = "/ferrodin/services",
                     .singular = "Service",
                     .folder = RecordFolder(folder_.Path("services")),
                     .check = [](const Value& record) -> Status {
                       TRY(ParseService(record));
                       return {};
                     },
                     .reload = [this] { ++reloads_; }},
                    log::Logger());
    EXPECT_OK(MakeFolders(folder_.Path("services")));
  }

  http::TestReply Call(std::string method, std::string target, std::string body = {}) {
    return http::Call(router_, std::move(method), std::move(target), std::move(body));
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  http::Router router_;
  int reloads_ = 0;
};

TEST_F(RecordRoutesTest, RecordsAreStoredWithTheirIdAndReloaded) {
  EXPECT_EQ(Call("GET", "/ferrodin/services").body, "[]");

  const http::TestReply created =
      Call("POST", "/ferrodin/services", R"({"Path": "hello", "Action": "a", "Id": "x", "z": 1})");
  ASSERT_EQ(created.status, http::kCreated) << created.body;
  const std::string location(created.headers.Get("Location"));
  EXPECT_THAT(location, MatchesRegex("/ferrodin/services/[0-9a-f]{32}"));
  const std::string id = location.substr(location.rfind('/') + 1);
  EXPECT_EQ(created.body, fmt::format(R"({{"Action":"a","Id":"{}","Path":"hello","z":1}})", id));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("services/" + id + ".json"))), created.body);
  EXPECT_EQ(Call("GET", location).body, created.body);
  EXPECT_EQ(Call("GET", "/ferrodin/services").body, "[" + created.body + "]");

  const http::TestReply put =
      Call("PUT", "/ferrodin/services/mine", R"({"Path": "/b", "Action": 12, "Id": "x"})");
  EXPECT_EQ(put.status, http::kOk);
  EXPECT_EQ(put.body, R"({"Action":12,"Id":"mine","Path":"/b"})");

  EXPECT_EQ(Call("DELETE", location).status, http::kOk);
  EXPECT_FALSE(FileExists(folder_.Path("services/" + id + ".json")));
  EXPECT_EQ(reloads_, 3);
}

TEST_F(RecordRoutesTest, RefusalsAnswer400AndStoreNothing) {
  ASSERT_OK(WriteFile(folder_.Path("services/broken.json"), "{"));
  const struct {
    std::string method, target, body, error;
  } cases[] = {
      {"POST", "/ferrodin/services", R"({"Path": "/x"})",
       "CreateService: failed to parse: no Action"},
      {"POST", "/ferrodin/services", R"({"Path": "api/x", "Action": "a"})",
       "CreateService: failed to parse: invalid Path: /api/x"},
      {"POST", "/ferrodin/services", R"({"Path": "/apiary", "Action": "a"})",
       "CreateService: failed to parse: invalid Path: /apiary"},
      {"POST", "/ferrodin/services", "[1]", "CreateService: failed to unmarshal: "},
      {"PUT", "/ferrodin/services/x", "null", "ModifyService: failed to unmarshal: "},
      // Too deep to be listed inside the listing's list and an envelope.
      {"PUT", "/ferrodin/services/x",
       R"({"Path": "/x", "Action": "a", "z": )" + std::string(json::kMaxStoredNesting, '[') +
           std::string(json::kMaxStoredNesting, ']') + "}",
       "ModifyService: failed to unmarshal: "},
      {"GET", "/ferrodin/services", "", "GetServices: failed to unmarshal: "},
      {"GET", "/ferrodin/services/none", "", "GetService: failed to read: "},
      {"DELETE", "/ferrodin/services/none", "", "DeleteService: failed to remove: "},
  };
  for (const auto& [method, target, body, error] : cases) {
    const http::TestReply reply = Call(method, target, body);
    EXPECT_EQ(reply.status, http::kBadRequest) << target << " " << body;
    EXPECT_THAT(val::String(MUST(json::Parse(reply.body))["error"]), HasSubstr(error)) << body;
  }
  EXPECT_EQ(MUST(ListFolder(folder_.Path("services"))).size(), 1);
  EXPECT_EQ(reloads_, 0);
  EXPECT_EQ(Call("DELETE", "/ferrodin/services").status, http::kMethodNotAllowed);
}

TEST(RecordFolderTest, AnIdNamesOneFileOfTheFolder) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const RecordFolder records(folder.Path());
  const RecordCheck any = [](const Value&) { return Status(); };
  const std::string_view ids[] = {"", ".", "..", "a/b", std::string_view("a\0b", 3)};
  for (const std::string_view id : ids) {
    EXPECT_THAT(ErrorText(records.Write("Op", id, "{}", any)), HasSubstr("Op: invalid id")) << id;
    EXPECT_FALSE(records.Read("Op", id));
  }
}

// A record whose stored text would pass what a read takes, as escapes make of a body of "<", is
// refused whole, so that it neither costs many times its body nor breaks the listing.
TEST(RecordFolderTest, WhatCouldNotBeReadAgainIsNotStored) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const RecordFolder records(folder.Path());
  const RecordCheck any = [](const Value&) { return Status(); };
  const std::string body =
      fmt::format(R"({{"Token": "t", "Name": "{}"}})", std::string(kLargestRecord / 5, '<'));
  ASSERT_LT(body.size(), kLargestRecord);
  EXPECT_THAT(ErrorText(records.Create("Op", body, any)), HasSubstr("Op: failed to marshal"));
  EXPECT_THAT(MUST(ListFolder(folder.Path())), testing::IsEmpty());
  EXPECT_EQ(MUST(records.List("Op")), "[]");
  ASSERT_OK(records.Write("Op", "a", R"({"Name": "<"})", any));
  EXPECT_EQ(MUST(records.List("Op")), R"([{"Id":"a","Name":"\u003c"}])");
}

// A record deleted while the folder was listed failed the whole listing, where the record is simply
// gone; a record that cannot be decoded still fails it.
TEST(RecordFolderTest, ARecordDeletedDuringAListingIsLeftOut) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const RecordFolder records(folder.Path());
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_OK(
        WriteFile(folder.Path(fmt::format("{}.json", id)), fmt::format(R"({{"Id":"{}"}})", id)));
  }
  bool deleted = false;
  const ListingHold delete_b = [&](size_t) -> Status {
    if (std::exchange(deleted, true)) return {};
    return Remove(folder.Path("b.json"));
  };
  EXPECT_EQ(MUST(records.List("Op", delete_b)), R"([{"Id":"a"},{"Id":"c"}])");

  ASSERT_OK(WriteFile(folder.Path("b.json"), "{"));
  EXPECT_THAT(ErrorText(records.List("Op")), HasSubstr("Op: failed to unmarshal"));
}

// A listing decodes one record at a time: records that cost many times their files once decoded
// (a list of empty lists) cost, listed together, little more than one of them, and what the
// listing's text holds is counted before it takes each record.
TEST(RecordFolderTest, AListingHoldsOneDecodedRecordAtATime) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const RecordFolder records(folder.Path());
  std::string lists = R"({"Token":"t","x":[[])";
  while (lists.size() < (size_t{1} << 20)) lists += ",[]";
  lists += "]}";
  const auto peak_of_listing = [&records] {
    MemoryRoom room(size_t{1} << 30, size_t{1} << 30);
    const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
    {
      const MemoryAccount::Scope charged(account);
      EXPECT_OK(records.List("Op"));
    }
    return account->Peak();
  };
  ASSERT_OK(WriteFile(folder.Path("a.json"), lists));
  const size_t one = peak_of_listing();
  ASSERT_GT(one, 10 * lists.size());
  for (const char* id : {"b", "c", "d", "e", "f", "g", "h"}) {
    ASSERT_OK(WriteFile(folder.Path(fmt::format("{}.json", id)), lists));
  }
  EXPECT_LT(peak_of_listing(), 2 * one);

  const size_t record = MUST(json::Encode(MUST(json::Parse(lists)))).size();
  size_t held = 0;
  const ListingHold hold = [&held, record](size_t bytes) -> Status {
    held += bytes;
    if (held > 2 * record) return Error("no room");
    return {};
  };
  EXPECT_THAT(ErrorText(records.List("Op", hold)), HasSubstr("Op: failed to list: no room"));
  EXPECT_EQ(held, 3 * record);
  EXPECT_EQ(MUST(records.List("Op")).size(), 8 * record + 9);
}

TEST(DefinitionsTest, ServicesTakeLenientValuesAndRefuseInOrder) {
  const auto parse = [](std::string_view text) { return ParseService(MUST(json::Parse(text))); };
  const ServiceDefinition service = MUST(parse(
      R"({"Action": 12, "Path": "x/{id}", "Methods": ["GET", 1], "Enable": "yes",
          "Headers": [["X-A", "^a", "extra"]], "Queries": [], "RequiredToken": "t", "tp": 5})"));
  EXPECT_EQ(service.action, "12");
  EXPECT_EQ(service.path, "/x/{id}");
  EXPECT_THAT(service.methods, testing::ElementsAre("GET", "1"));
  EXPECT_FALSE(service.enable);
  EXPECT_EQ(service.headers, (PatternPairs{{"X-A", "^a"}}));
  EXPECT_TRUE(service.required_token);
  EXPECT_TRUE(service.trigger_properties.IsNull());
  EXPECT_TRUE(MUST(parse(R"({"Action": "a", "Path": "/p", "Enable": null})")).enable);

  const struct {
    std::string_view text, error;
  } refused[] = {
      {R"({"Path": "/p", "Headers": [["x"]]})", "no Action"},
      {R"({"Action": "a", "Path": ""})", "no Path"},
      {R"({"Action": "a", "Path": "/p", "Headers": [["x"]], "Queries": [1]})", "invalid headers"},
      {R"({"Action": "a", "Path": "/p", "Queries": [["q"]]})", "invalid Queries"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(ErrorText(parse(text)), error) << text;

  EXPECT_EQ(ErrorText(ParseToken(MUST(json::Parse(R"({"Token": ""})")))), "no Token");
  EXPECT_EQ(MUST(ParseToken(MUST(json::Parse(R"({"Token": " t "})")))).token, " t ");
}

}  // namespace
}  // namespace velmor::apps

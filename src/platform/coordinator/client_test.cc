/*
 * Runs a Client against a TLS server in the same process and checks both what reaches the server
 * and what the caller is told. The fixture's handler records each request whose one-time token
 * verifies and answers with the reply last given to ReplyWith(), so a test sets the reply first,
 * then calls the client, then looks at Requests(). The handler runs beside the test's own thread,
 * and a mutex guards the record and the reply. Uploads are decoded by a Python script, which needs
 * the msgpack module, so that the client's encoding is not checked by its own code.
 */
#include "platform/coordinator/client.h"

#include <gmock/gmock.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "net/http/server_testing.h"
#include "net/tls_testing.h"
#include "platform/coordinator/one_time_token.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/proxy/proxy_config.h"
#include "platform/readings/store.h"
#include "support/expect.h"

namespace velmor::coordinator {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

constexpr std::string_view kRowsType = "application/x-json-sensordata";

// Prints the number of rows of an upload, and its first and last.
constexpr char kUploadDecoder[] = R"(
import gzip, io, msgpack, struct, sys
values = msgpack.Unpacker(io.BytesIO(gzip.decompress(sys.stdin.buffer.read())),
                          ext_hook=lambda kind, data: (kind, *struct.unpack(">qI", data)))
assert values.unpack() == 0
rows = []
while length := values.unpack():
    start = values.tell()
    rows.append([values.unpack() for _ in range(11)])
    assert values.tell() - start == length
assert not list(values)
print(len(rows), *rows[:1], *rows[-1:])
)";

class CoordinatorTest : public testing::Test {
 protected:
  struct Received {
    std::string line;  // The method, the path and the content type.
    std::string cookie;
    std::string body;
  };

  // A request with a bad token gets a 401 and is not recorded, so whatever Requests() holds has
  // also proved its token. The body is read before the lock is taken, so a slow upload does not
  // block the other users of the mutex.
  Result<http::Response> Answer(http::Request& request) {
    if (!VerifyOneTimeToken(TRY(installation::PushSubject()), request.headers.Get(kTokenHeader))) {
      return http::EmptyResponse(401);
    }
    std::string body = TRY(request.ReadBody());

    const std::lock_guard lock(mutex_);
    received_.push_back({fmt::format("{} {} {}", request.method, request.Path(),
                                     request.headers.Get("Content-Type")),
                         std::string(request.headers.Get("Cookie")), std::move(body)});
    return reply_;
  }

  void ReplyWith(http::Response reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  std::vector<Received> Requests() {
    const std::lock_guard lock(mutex_);
    return received_;
  }

  // The script asserts the framing: a leading 0, then for each row its length and 11 values that
  // fill exactly that length, then a 0 with nothing behind it. Its error output is appended, so a
  // failed assertion spoils the comparison and shows in the test's message.
  std::string DecodeLastUpload() {
    const ProcessOutput decoder = MUST(
        CaptureProcess({}, {{"/usr/bin/python3", "-c", kUploadDecoder}}, Requests().back().body));
    return decoder.output + decoder.errors;
  }

  // A store with one reading for each of the first `count` seconds of 1970.
  readings::StoreReader FillStore(int count) {
    const std::string path = installation_.Root() + "/sensordata.db";
    // Sized once and never grown, so the pointers taken below stay valid. The reading of second 0
    // gets row number 1, that of second 1 number 2, and so on.
    std::vector<readings::Reading> all(count);
    std::vector<const readings::Reading*> pointers;
    for (int second = 0; second < count; ++second) {
      all[second] = {{"a", "l", "k", "v", "p"},
                     Time::FromUnix(second, 7),
                     "d",
                     readings::DataType::kInt,
                     second};
      pointers.push_back(&all[second]);
    }
    // The writing store is destroyed at the end of this statement, before the reader opens the
    // same file.
    MUST(readings::Store::Open(path)).InsertAll(pointers);
    return MUST(readings::StoreReader::Open(path));
  }

  // The system's roots are read once, at their first use, and all test servers share an identity.
  std::string SaveServerCertificate() const {
    const std::string path = installation_.Root() + "/roots.pem";
    EXPECT_OK(WriteFile(path, http::TestServer::Identity().certificate));
    return path;
  }

  // The order of the members matters. The certificate is saved in the installation's folder, and
  // the variable must name it before a client first reads the roots. The server needs its handler,
  // and the client the server's address. Destruction runs the other way, so the server goes before
  // the mutex and the record that its handler uses.
  installation::TestInstallation installation_;
  ScopedEnvironment system_roots_{"SSL_CERT_FILE", SaveServerCertificate()};
  std::mutex mutex_;
  http::Response reply_ = http::ContentResponse("application/json", R"({"code":200})");
  std::vector<Received> received_;
  const http::Handler answer_ = [this](http::Request& request) { return Answer(request); };
  http::TestServer server_{answer_, http::TestServer::kTls};
  Client client_{server_.Url(), "hub"};
};

TEST_F(CoordinatorTest, UploadsTheSelectedRows) {
  const readings::StoreReader store = FillStore(2000);
  // The start is included and the end is not: seconds 1 to 1998 are sent, which are 1998 rows with
  // the numbers 2 to 1999. In the decoded rows (5, 1, 7) is a MessagePack extension of type 5 that
  // holds 1 second and 7 nanoseconds.
  ASSERT_OK(client_.InsertSensorData(
      {}, store, {.start = Time::FromUnix(1, 7), .end = Time::FromUnix(1999, 7)}));
  EXPECT_EQ(Requests().back().line,
            "POST /api/insertSensorData application/x-chunked-msgp-sensordata");
  EXPECT_EQ(DecodeLastUpload(),
            "1998 ['hub', 2, 'a', 'l', 'k', (5, 1, 7), '1', 'int', 'd', 'v', 'p'] "
            "['hub', 1999, 'a', 'l', 'k', (5, 1998, 7), '1998', 'int', 'd', 'v', 'p']\n");

  // The last row has the number 2000, so nothing is selected, and the upload is still a
  // well-formed stream of no rows.
  ASSERT_OK(client_.UpsertSensorData({}, store, {.after_id = 2000}));
  EXPECT_THAT(Requests().back().line, HasSubstr("/api/upsertSensorData"));
  EXPECT_EQ(DecodeLastUpload(), "0\n");
}

TEST_F(CoordinatorTest, ABadRowFailsTheUploadOnBothSides) {
  const readings::StoreReader store = FillStore(1000);
  ASSERT_OK(
      store.GetDatabase().Execute("UPDATE SensorData SET Timestamp=Timestamp||'?' WHERE Id=900"));
  // Row 900 breaks the upload after 899 good ones. Upload() prefers the error met while reading
  // rows to that of the request it broke, so the caller learns the cause and not a transport
  // failure.
  EXPECT_THAT(ErrorText(client_.InsertSensorData({}, store, {})),
              testing::StartsWith("parsing time"));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CoordinatorTest, ARowWhoseTimeStampDoesNotReadIsToldAndLeftOutWhenAsked) {
  const readings::StoreReader store = FillStore(3);
  // This is a valid time, but not in the form that the store's rows are read with.
  ASSERT_OK(store.GetDatabase().Execute(
      "UPDATE SensorData SET Timestamp='1970-01-01T00:00:01Z' WHERE Id=2"));
  Client client(server_.Url(), "hub");
  std::vector<int64_t> skipped;
  client.SetSkippedRow([&](const readings::Row& row, const Error&) { skipped.push_back(row.id); });
  ASSERT_OK(client.UpsertSensorData({}, store, {}));
  EXPECT_THAT(skipped, testing::ElementsAre(2));
  EXPECT_THAT(DecodeLastUpload(), testing::StartsWith("2 ['hub', 1,"));
}

TEST_F(CoordinatorTest, KeepsTheBoundsAndRedirectPolicyOfItsOptions) {
  ReplyWith(http::ContentResponse("application/json",
                                  R"({"code":200,"message":")" + std::string(4096, 'x') + R"("})"));
  // The envelope itself reports success; it fails only because its message of 4096 bytes exceeds
  // the limit of 1024.
  const Client bounded(server_.Url(), "hub", {.reply_limit = 1024});
  EXPECT_THAT(ErrorText(bounded.UpsertSensorLabels({}, Value())), HasSubstr("too large"));

  http::Response moved = http::EmptyResponse(http::kTemporaryRedirect);
  moved.headers.Set("Location", "http://127.0.0.1:1/collect");
  ReplyWith(std::move(moved));
  const Client kept(server_.Url(), "hub", {.redirects = http::RedirectPolicy::kSameHostSecure});
  // The refusal has to come before any attempt to connect, which would fail with another error.
  EXPECT_TRUE(kept.UpsertSensorLabels({}, Value()).error().Is(http::kErrRedirectRefused));
}

// The token speaks for every hub of the coordinator for minutes: it goes to the coordinator alone.
TEST_F(CoordinatorTest, FollowsNoRedirectThatWouldTakeTheTokenElsewhere) {
  std::atomic<int> tokens_elsewhere = 0;
  const http::Handler elsewhere = [&](http::Request& request) -> Result<http::Response> {
    if (request.headers.Has(kTokenHeader)) ++tokens_elsewhere;
    return http::ContentResponse("application/json", R"({"code":200})");
  };
  // One target differs by its plain HTTP, the other only by its port, as its certificate is the
  // trusted one. Both would answer with success, so nothing but the redirect policy can make the
  // calls fail.
  const http::TestServer plain(elsewhere);
  const http::TestServer secure(elsewhere, http::TestServer::kTls);
  for (const std::string& location :
       {plain.Url("/api/upsertSensorLabels"), secure.Url("/api/upsertSensorLabels")}) {
    http::Response moved = http::EmptyResponse(http::kTemporaryRedirect);
    moved.headers.Set("Location", location);
    ReplyWith(std::move(moved));
    EXPECT_TRUE(client_.UpsertSensorLabels({}, Value()).Is(http::kErrRedirectRefused)) << location;
  }
  EXPECT_EQ(tokens_elsewhere, 0);
}

TEST_F(CoordinatorTest, SendsLabelsAndKeepsCookies) {
  http::Response reply = http::ContentResponse("application/json", R"({"code":200})");
  reply.headers.Set("Set-Cookie", "session=1");
  ReplyWith(reply);

  ASSERT_OK(client_.UpsertSensorLabels({}, Value(Object{{"hubId", "hub"}})));
  // The same client must be used for both calls, since the cookie of the first reply is kept in
  // it.
  ASSERT_OK(client_.UpsertSensorLabels({}, Value()));
  EXPECT_EQ(Requests()[0].line, "POST /api/upsertSensorLabels application/json");
  EXPECT_EQ(Requests()[0].body, R"({"hubId":"hub"})");
  EXPECT_EQ(Requests()[1].cookie, "session=1");
}

// The hub takes a push for done, and never sends its rows again, only when the coordinator says it
// has stored them: a page of a proxy or of another server at the coordinator's address says not.
TEST_F(CoordinatorTest, APushIsDoneOnlyWhenTheCoordinatorsEnvelopeSaysSo) {
  const readings::StoreReader store = FillStore(1);
  // A parameter does not stop a type from being JSON, and any code from 200 to 299 is a success. A
  // reply of no type is read as an envelope, so it fails in decoding and not for its type.
  const struct {
    std::string_view type, body, error;
  } cases[] = {
      {"application/json; charset=utf-8", R"({"code":201})", ""},
      {"text/html", "<html>fine</html>", "invalid response type"},
      {"", "", "failed to unmarshall body: unexpected end of JSON input"},
      {"", "fine",
       "failed to unmarshall body: invalid character 'i' looking for beginning of value"},
  };
  for (const auto& test : cases) {
    http::Response reply = http::ContentResponse(test.type, std::string(test.body));
    // An empty header is not the same as a missing one, which is the case meant here.
    if (test.type.empty()) reply.headers.Remove("Content-Type");
    ReplyWith(std::move(reply));
    EXPECT_EQ(ErrorText(client_.UpsertSensorData({}, store, {})), test.error) << test.body;
    EXPECT_EQ(ErrorText(client_.UpsertSensorLabels({}, Value())), test.error) << test.body;
  }
  // Four cases with two pushes each: every push arrived once, and none was repeated after a
  // failure.
  EXPECT_EQ(Requests().size(), 8);
}

TEST_F(CoordinatorTest, QueriesRowByRow) {
  // The first number is the largest of 64 bits, which a detour through a double would round.
  const std::string rows = R"([{"rowId":18446744073709551615}, {"rowId":2}])";
  http::Response reply =
      http::ContentResponse(kRowsType, MUST(CaptureProcess({}, {{"gzip"}}, rows)).output);
  reply.headers.Set("Content-Encoding", "gzip");
  ReplyWith(reply);

  std::vector<uint64_t> ids;
  ASSERT_OK(client_.QuerySensorData({}, {.start = Time::FromUnix(0), .order_by_id = true},
                                    [&](const SensorData& row) {
                                      ids.push_back(row.row_id);
                                      return Status();
                                    }));
  EXPECT_THAT(ids, ElementsAre(UINT64_MAX, 2));
  EXPECT_EQ(Requests().back().line, "GET /api/listSensorData application/json");
  EXPECT_EQ(Requests().back().body, R"({"start":"1970-01-01T00:00:00Z","orderById":true})");

  // ReadRows() takes kErrEmpty from the array for a reply without rows. The same error from the
  // visitor must still reach the caller.
  const auto refuse = [](const SensorData&) -> Status { return json::kErrEmpty; };
  EXPECT_TRUE(client_.QuerySensorData({}, {}, refuse).Is(json::kErrEmpty));
}

// The rows stream without a bound on the reply, but each of them is held whole: a coordinator
// cannot have the hub hold more than its reply limit in one row, however far a body inflates.
TEST_F(CoordinatorTest, HoldsNoRowLargerThanTheReplyLimit) {
  const std::string row = R"({"rowId":1,"data":")" + std::string(2048, 'x') + R"("})";
  // The repeated letters compress to far less than the limit, so the limit must count the bytes
  // after inflation.
  http::Response reply = http::ContentResponse(
      kRowsType, MUST(CaptureProcess({}, {{"gzip"}}, "[" + row + "," + row + "]")).output);
  reply.headers.Set("Content-Encoding", "gzip");
  ReplyWith(reply);

  int rows = 0;
  const auto count = [&rows](const SensorData&) { return ++rows, Status(); };
  // A limit of exactly one row lets both pass, although together they exceed it: it holds for each
  // row and not for their sum.
  ASSERT_OK(
      Client(server_.Url(), "hub", {.reply_limit = row.size()}).QuerySensorData({}, {}, count));
  EXPECT_EQ(rows, 2);
  // One byte less refuses the first row before it is visited, so the count stays at 2.
  EXPECT_TRUE(Client(server_.Url(), "hub", {.reply_limit = row.size() - 1})
                  .QuerySensorData({}, {}, count)
                  .Is(kErrTooLarge));
  EXPECT_EQ(rows, 2);

  // Nor after the rows.
  ReplyWith(http::ContentResponse(kRowsType, "[]" + std::string(size_t{1} << 20, ' ')));
  // The array is empty and whole, but the rest of the body is read too, to reach its end, and that
  // mebibyte of spaces exceeds the limit.
  EXPECT_TRUE(Client(server_.Url(), "hub", {.reply_limit = row.size() - 1})
                  .QuerySensorData({}, {}, count)
                  .Is(kErrTooLarge));
}

// A coordinator, or whatever answers at its address, that stops in the middle of its rows holds no
// caller for ever, though the caller's own options name no bound.
TEST_F(CoordinatorTest, GivesUpOnARowsReplyThatStops) {
  const http::MinimumRate given = CoordinatorOptions().minimum_rate;
  EXPECT_EQ(given.bytes, kCoordinatorMinimumRate.bytes);
  EXPECT_EQ(given.window, kCoordinatorMinimumRate.window);
  const http::MinimumRate own{.bytes = 1000, .window = std::chrono::milliseconds(200)};
  EXPECT_EQ(CoordinatorOptions({.minimum_rate = own}).minimum_rate.window, own.window);

  std::atomic<bool> released = false;
  // Sends the opening bracket at once, then nothing for up to 100 times 50 ms, or 5 seconds. The
  // client asks for 1000 bytes in 200 ms, so it must give up long before; the bound of 2 seconds
  // below tells that from having waited for the end.
  const http::TestServer stalling(
      [&](http::Request&) -> Result<http::Response> {
        return http::StreamResponse(kRowsType, [&](http::BodyWriter& body) -> Status {
          TRY(body.Write("["));
          TRY(body.Flush());
          for (int waited = 0; waited < 100 && !released; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          return body.Write("]");
        });
      },
      http::TestServer::kTls);
  const auto begun = std::chrono::steady_clock::now();
  const Status queried = Client(stalling.Url(), "hub", {.minimum_rate = own})
                             .QuerySensorData({}, {}, [](const SensorData&) { return Status(); });
  // Lets the handler leave its loop, so that the server need not wait out the 5 seconds when it is
  // destroyed.
  released = true;
  EXPECT_TRUE(queried.Is(kErrDeadlineExceeded)) << ErrorText(queried);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
}

TEST_F(CoordinatorTest, TellsTheWaysOfFailingApart) {
  // An empty body of the rows' type counts as no rows. The HTTP status is checked before the type,
  // so the 502 wins over its valid array. A successful envelope is still an error for a query, as
  // it brings no rows, and the rows' type is compared as a whole, so a parameter makes it another
  // type.
  const struct {
    int status;
    std::string_view type, body, error;
  } cases[] = {
      {200, kRowsType, "", ""},
      {502, kRowsType, "[]", "http status code: 502 Bad Gateway"},
      {200, "application/json", R"({"code":400,"message":"no"})", "bad response: 400, no"},
      {200, "application/json", R"({"code":200})", "invalid response type"},
      {200, "application/json", "", "failed to unmarshall body: unexpected end of JSON input"},
      {200, "application/x-json-sensordata; v=1", "[]", "invalid response type"},
      {200, kRowsType, "{}", "invalid response body. shoud be json array"},
      {200, kRowsType, "[{}", "invalid response body. shoud be json array closing"},
  };
  for (const auto& test : cases) {
    ReplyWith(http::ContentResponse(test.type, std::string(test.body), test.status));
    EXPECT_EQ(
        ErrorText(client_.QuerySensorData({}, {}, [](const SensorData&) { return Status(); })),
        test.error);
  }
}

TEST_F(CoordinatorTest, RefusesACertificateOutsideTheSystemsRoots) {
  // It shares the fixture's handler, so a request that got past the handshake with its token would
  // show up in Requests().
  http::Server stranger(answer_);
  const uint16_t port = MUST(stranger.Listen(
      "127.0.0.1:0", MUST(net::TlsContext::ForServer({.identity = net::MakeTestCertificate()}))));

  const Client client(fmt::format("https://127.0.0.1:{}/", port), "hub");
  EXPECT_THAT(ErrorText(client.UpsertSensorLabels({}, Value())), HasSubstr("certificate"));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(CoordinatorTest, GoesThroughTheHubsProxy) {
  // The proxy is a plain server that answers for the coordinator itself. Names under ".invalid"
  // never resolve, so the call can succeed only through the proxy.
  const http::TestServer proxy(answer_);
  ASSERT_OK(MakeFolders(FolderName(installation::ProxyFile())));
  ASSERT_OK(SaveProxyConfig({}, {.http_enable = true, .http_url = proxy.Address()}));

  // A client loads the proxy settings in its constructor, so it has to be made after they are
  // saved; the fixture's own client was made too early to see them.
  ASSERT_OK(Client("http://coordinator.invalid/", "hub").UpsertSensorLabels({}, Value()));
  EXPECT_EQ(Requests().back().line, "POST /api/upsertSensorLabels application/json");
}

}  // namespace
}  // namespace velmor::coordinator

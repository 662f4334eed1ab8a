/*
 * Runs the REST API in-process: requests go through http::Call into a router built over a
 * registry, virtual servers and an event intake, and the answers come back as values to compare.
 * Tests first create servers, cameras and virtual servers by POST, then take the identifiers from
 * those answers to build later paths and bodies. The intake sends its readings to a lambda of the
 * fixture, which keeps them in one list and takes its results from another, so a test can both
 * inspect what was sent and decide how sending ends. Tests clear the kept readings between steps
 * that count them.
 */
#include "devices/analytics/routes.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::analytics {
namespace {

// Passed as DataKindId when a virtual server is made. They have to be identifiers that the manager
// knows, since creation answers "Unsupported DataKind" to others, such as "none".
constexpr std::string_view kLpr = "66D4DE6D-DE68-4ADD-A0B9-1AC470B5101D";
constexpr std::string_view kServerCommon = "D1A9BDB5-90BA-4456-903E-1CCE7AC31E3D";
constexpr std::string_view kCameraPeople = "4B943DF6-AAC8-4BC1-BC7E-C7300465EEDF";
constexpr std::string_view kCameraCommon = "6DEE1C80-8EE8-4D9B-BE93-458633BCD464";

// The manager over real stores in a temporary folder, with the readings that it sends kept.
class AnalyticsRoutesTest : public testing::Test {
 protected:
  // The lambda captures the fixture itself, so `sent_` and `outcomes_` can be filled, cleared or
  // replaced by a test at any time and the next event sees the change.
  AnalyticsRoutesTest()
      : folder_(MUST(TemporaryFolder::Create())),
        registry_(MUST(storage::Open("sqlite3/" + folder_.Path("servers.db"))),
                  MUST(storage::Open("sqlite3/" + folder_.Path("bindings.db")))),
        virtual_servers_(registry_),
        events_(registry_,
                [this](const Context&, const readings::Datareadings& reading) -> Status {
                  // The reading is kept before its outcome is chosen, so `sent_` also counts
                  // readings that are then refused.
                  sent_.push_back(reading);
                  if (outcomes_.empty()) return {};
                  // Outcomes are used up from the front: with {refusal(400), refusal(503)} the
                  // first reading gets 400, the second 503, and a third would succeed. The copy is
                  // needed because erasing destroys the front element.
                  const Status outcome = outcomes_.front();
                  outcomes_.erase(outcomes_.begin());
                  return outcome;
                }),
        router_(AnalyticsRoutes({registry_, virtual_servers_, events_})) {}

  // One reply as the tests compare it: the HTTP status and the decoded body.
  struct Answer {
    int status;
    Value body;
  };

  Answer Ask(std::string method, std::string target, std::string body = {}) {
    const http::TestReply reply = http::Call(router_, std::move(method), std::move(target), body);
    // A body that is not JSON is kept as a text value, so a plain-text reply can still be compared
    // and printed instead of ending the test here.
    return {reply.status, json::Parse(reply.body).value_or(Value(reply.body))};
  }

  // Posts a record that is expected to be accepted and returns the stored form with its
  // identifiers. EXPECT is used because ASSERT needs a function that returns void; after a failure
  // the test therefore goes on with the error body, and later lookups of "Id" in it fail as well.
  Value Made(std::string target, const Value& body) {
    const Answer answer = Ask("POST", std::move(target), MUST(json::Encode(body)));
    EXPECT_EQ(answer.status, 200) << NaturalText(answer.body);
    return answer.body;
  }

  // A server of `channels` channels with key "ivar-1".
  Value MakeServer(int64_t channels, std::string_view key = "ivar-1") {
    // The key is what events give as "ivarId", so a test that posts events for "ivar-1" depends on
    // this default. Node i of the answer, counted from 0, is channel i + 1.
    return Made(
        "/ivar/internal/servers",
        Object{
            {"Name", "Gate"}, {"Key", key}, {"URL", "https://gate"}, {"TotalChannels", channels}});
  }

  // An enabled virtual server of that node.
  Value Bind(std::string_view family, std::string_view kind, const Value& node,
             std::string_view layer = "layer") {
    // The family goes into the path because creation takes the device type from there. The area is
    // always "area", so a second binding of the same node needs another layer.
    const Value made =
        Made(fmt::format("/{}/internal/virtual/servers", family), Object{{"Name", "b"},
                                                                         {"AreaId", "area"},
                                                                         {"LayerId", layer},
                                                                         {"DataKindId", kind},
                                                                         {"NodeId", node["Id"]}});
    const std::string id = *made["Id"].IfText();
    // A virtual server is created disabled and gets no events until this call. The value returned
    // below was read before it and still says that it is disabled, so callers should use only its
    // identifiers. The "ivar" path serves cameras too, as switching ignores the type.
    EXPECT_EQ(Ask("PUT", "/ivar/internal/virtual/servers/" + id + "/listen").status, 200);
    return made;
  }

  // Error replies carry their message and their detail under two names each, and both pairs must
  // agree. Reading the message through this helper checks that in passing; a missing message gives
  // an empty string.
  static std::string Message(const Answer& answer) {
    EXPECT_EQ(answer.body["Message"], answer.body["error"]);
    EXPECT_EQ(answer.body["DetailMessage"], answer.body["detail"]);
    return answer.body["Message"].IfText() ? *answer.body["Message"].IfText() : "";
  }
  static std::string Detail(const Answer& answer) {
    return answer.body["detail"].IfText() ? *answer.body["detail"].IfText() : "";
  }

  // Members are built in this order and destroyed in reverse. The folder comes first because the
  // registry opens its databases inside it, and the router last because it refers to the three
  // targets above it.
  TemporaryFolder folder_;
  Registry registry_;
  VirtualServers virtual_servers_;
  std::vector<readings::Datareadings> sent_;
  // What the trigger manager answers to the next readings; success once none is left.
  std::vector<Status> outcomes_;
  EventIntake events_;
  http::Router router_;
};

TEST_F(AnalyticsRoutesTest, RefusesBadServersAndCamerasInTheOrderOfTheirChecks) {
  const struct {
    std::string_view target;
    std::string body;
    std::string message;
    std::string detail;
  } cases[] = {
      {"/ivar/internal/servers", R"({"TotalChannels": 1})", "Name is nil or empty",
       "Name is nil or empty"},
      {"/ivar/internal/servers", R"({"Name": "a", "Key": "k", "TotalChannels": 1})",
       "URL is nil or empty", "URL is nil or empty"},
      {"/ivar/internal/servers", R"({"Name": "a", "Key": "k", "URL": "u", "TotalChannels": 0})",
       "TotalChannel is nil or less than 1", "TotalChannel is nil or less than 1. TotalChannels:0"},
      {"/ivar/internal/servers", R"({"Name": "a", "Key": "k", "URL": "u", "TotalChannels": 4097})",
       "TotalChannel is greater than 4096",
       "TotalChannel is greater than 4096. TotalChannels:4097"},
      {"/ivar/internal/servers", R"({"Name": "a", "TotalChannels": 1.5})",
       "Create Request unmarshal error.", ""},
      {"/ivar/internal/servers", R"([1])", "Create Request unmarshal error.", ""},
      {"/ipro/internal/cameras", R"({"Name": "a", "Key": "00:80:45:1a:2b:3c", "TotalChannels": 6})",
       "TotalChannel is greater than 5", "TotalChannel is greater than 5. TotalChannels:6"},
      {"/ipro/internal/cameras", R"({"Name": "a", "Key": "00:80:45:1a:2b"})",
       "Create Request parse error.", "address 00:80:45:1a:2b: invalid MAC address"},
      {"/ivar/internal/virtual/servers", R"({"Name": "b", "AreaId": "a", "LayerId": "l"})",
       "DataKind is nil or empty", "DataKindId is nil or empty"},
      {"/onvif/internal/virtual/servers", "{}", "Invalid Device Type.", "onvif is unsupported"},
      {"/IVAR/internal/virtual/servers", "{}", "Invalid Device Type.", "IVAR is unsupported"},
  };
  for (const auto& [target, body, message, detail] : cases) {
    const Answer answer = Ask("POST", std::string(target), body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(Message(answer), message) << body;
    // An empty expected detail means that the detail is not compared, as for the decoding errors,
    // whose text comes from the decoder.
    if (!detail.empty()) {
      EXPECT_EQ(Detail(answer), detail) << body;
    }
  }
  // A refused creation must leave nothing behind in either list.
  EXPECT_EQ(Ask("GET", "/ivar/internal/servers").body, Value(List{}));
  EXPECT_EQ(Ask("GET", "/ipro/internal/cameras").body, Value(List{}));
}

TEST_F(AnalyticsRoutesTest, KeepsServersAndCamerasApartAndDeletesByThePathsIdentifier) {
  const Value server = MakeServer(3);
  const Value camera =
      Made("/ipro/internal/cameras", Object{{"Name", "Hall"}, {"Key", "00-80-45-1A-2B-3C"}});
  // The key is stored as a normalised MAC address: hyphens become colons and capitals become small
  // letters. Events find the camera by this form, however they spell the address.
  EXPECT_EQ(camera["Key"], Value("00:80:45:1a:2b:3c"));
  EXPECT_EQ(camera["URL"], Value());
  EXPECT_EQ(Ask("GET", "/ivar/internal/servers").body, Value(List{server}));
  EXPECT_EQ(Ask("GET", "/ipro/internal/cameras").body, Value(List{camera}));

  // A camera may grow past five channels by an update, but not past the bound of every record.
  const std::string camera_path = "/ipro/internal/cameras/" + *camera["Id"].IfText();
  // The dotted key is the same address in a third spelling. The number of nodes follows
  // TotalChannels, so the camera goes from its first nodes to six.
  EXPECT_EQ(
      Ask("PUT", camera_path, R"({"Name": "Hall", "Key": "0080.451a.2b3c", "TotalChannels": 6})")
          .body["Nodes"]
          .Elements()
          .size(),
      6);
  // The key "k" is no MAC address, but the answer is about the channels, so that bound is reported
  // first.
  EXPECT_EQ(
      Message(Ask("PUT", camera_path, R"({"Name": "Hall", "Key": "k", "TotalChannels": 5000})")),
      "TotalChannel is greater than 4096");

  // The update of a server under the camera's path turns it into a camera.
  const std::string server_path = "/ivar/internal/servers/" + *server["Id"].IfText();
  const Answer turned = Ask("PUT", "/ipro/internal/cameras/" + *server["Id"].IfText(),
                            R"({"Name": "Gate", "Key": "00:11:22:33:44:55", "TotalChannels": 1})");
  // The type comes from the path of the update. The body holds no URL, so the stored one stays,
  // and the first node keeps its identifier although the channels shrink from three to one.
  // Virtual servers refer to nodes by that identifier, so a new one would cut them off.
  EXPECT_EQ(turned.body["Type"], Value("ipro"));
  EXPECT_EQ(turned.body["URL"], Value("https://gate"));
  EXPECT_EQ(turned.body["Nodes"].At(0)["Id"], server["Nodes"].At(0)["Id"]);

  const Answer missing = Ask("DELETE", "/ivar/internal/servers/none");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Message(missing), "Failed to delete server. Server[ident:none] not found.");

  // A record whose body no longer decodes is still deleted.
  ASSERT_OK(MUST(storage::Open("sqlite3/" + folder_.Path("servers.db")))
                ->Update(*server["Id"].IfText(), "{"));
  EXPECT_EQ(Ask("PUT", server_path, R"({"Name": "a", "Key": "k", "URL": "u", "TotalChannels": 1})")
                .status,
            404);
  const Answer deleted = Ask("DELETE", server_path);
  EXPECT_EQ(deleted.body, Value("Ok"));
  // Cutting the path at its last slash leaves "/ivar/internal/servers", the list that the record
  // was in.
  EXPECT_EQ(Ask("GET", server_path.substr(0, server_path.rfind('/'))).body, Value(List{}));
  // Deleting again finds nothing, which shows that the first delete removed the record and did not
  // merely hide it.
  EXPECT_EQ(Ask("DELETE", server_path).status, 404);
}

// Three virtual servers sit on the two nodes of the deleted server, two of them on one node, so
// the deletion has to go through all nodes and all bindings of each. The second server is there to
// show that bindings of other devices stay.
TEST_F(AnalyticsRoutesTest, DeletingAServerOrCameraDeletesTheVirtualServersOfItsNodes) {
  const Value server = MakeServer(2);
  const Value kept = MakeServer(1, "ivar-2");
  const Value camera =
      Made("/ipro/internal/cameras", Object{{"Name", "Hall"}, {"Key", "00:80:45:1a:2b:3c"}});
  Bind("ivar", kLpr, server["Nodes"].At(0));
  Bind("ivar", kLpr, server["Nodes"].At(1));
  Bind("ivar", kLpr, server["Nodes"].At(1), "other");
  const Value of_kept = Bind("ivar", kLpr, kept["Nodes"].At(0));
  Bind("ipro", kCameraCommon, camera["Nodes"].At(0));

  EXPECT_EQ(Ask("DELETE", "/ivar/internal/servers/" + *server["Id"].IfText()).body, Value("Ok"));
  EXPECT_EQ(Ask("DELETE", "/ipro/internal/cameras/" + *camera["Id"].IfText()).body, Value("Ok"));
  // The list under "ivar" holds the virtual servers of both families, so a leftover of the deleted
  // camera would show up here too.
  const auto listed = [this] {
    std::vector<Value> ids;
    const Value bindings = Ask("GET", "/ivar/internal/virtual/servers").body;
    for (const Value& binding : bindings.Elements()) {
      ids.push_back(binding["Id"]);
    }
    return ids;
  };
  EXPECT_EQ(listed(), std::vector<Value>{of_kept["Id"]});
  // Gone from the store too, not only from the list.
  registry_.Reload();
  EXPECT_EQ(listed(), std::vector<Value>{of_kept["Id"]});
}

TEST_F(AnalyticsRoutesTest, VirtualServersBindANodeOnceForEachAreaAndLayer) {
  const Value server = MakeServer(2);
  const Value camera =
      Made("/ipro/internal/cameras", Object{{"Name", "Hall"}, {"Key", "00:80:45:1a:2b:3c"}});
  const Value node = server["Nodes"].At(1);
  // Returns the whole answer unchecked, unlike Made, because several calls below are meant to be
  // refused. The layer "second" gets order 0 and the others 1, so the virtual server made last has
  // to come first in the list.
  const auto create = [this](std::string_view family, std::string_view kind, const Value& on,
                             std::string_view layer) {
    return Ask("POST", fmt::format("/{}/internal/virtual/servers", family),
               MUST(json::Encode(Object{{"Name", "b"},
                                        {"AreaId", "area"},
                                        {"LayerId", layer},
                                        {"DataKindId", kind},
                                        {"NodeId", on["Id"]},
                                        {"NumOrder", layer == "second" ? 0 : 1}})));
  };

  const Answer made = create("ivar", kLpr, node, "first");
  ASSERT_EQ(made.status, 200) << NaturalText(made.body);
  EXPECT_EQ(made.body["Enabled"], Value(false));
  // The node is the second of its server, so its channel is 2. Channel and event type are not in
  // the request: they are derived from the node and from the data kind.
  EXPECT_EQ(made.body["Channel"], Value(2.0));
  EXPECT_EQ(made.body["EventType"], Value(5.0));
  // The virtual server is its own virtual device, while its device is the node that it is bound
  // to. The device summaries join on that second identifier.
  EXPECT_EQ(made.body["VirtualDeviceId"], made.body["Id"]);
  EXPECT_EQ(made.body["DeviceId"], node["Id"]);

  // The kind differs from that of the first binding, but node, area and layer are the same, and
  // those alone decide whether the place is taken.
  EXPECT_EQ(Detail(create("ivar", kServerCommon, node, "first")),
            fmt::format("Already bound server. id:{} layerId:first", *node["Id"].IfText()));
  // A free layer is used here and below, so that the check for an existing binding cannot answer
  // in place of the one under test.
  EXPECT_EQ(Detail(create("ivar", "none", node, "other")), "Unsupported DataKind. DataKind:none");
  // The node exists, but it belongs to a camera, and a node is looked up only among the devices of
  // the family in the path.
  EXPECT_EQ(Detail(create("ivar", kCameraCommon, camera["Nodes"].At(0), "other")),
            "server not found.");
  EXPECT_EQ(create("ipro", kCameraCommon, camera["Nodes"].At(0), "second").status, 200);

  // Both families are listed under either type, by order first.
  const Value listed = Ask("GET", "/ivar/internal/virtual/servers").body;
  // Only the two accepted creations count; the three refused ones stored nothing.
  ASSERT_EQ(listed.Elements().size(), 2);
  EXPECT_EQ(listed.At(0)["LayerId"], Value("second"));
  EXPECT_EQ(Ask("GET", "/ipro/internal/virtual/servers").body, listed);

  const std::string path = "/ivar/internal/virtual/servers/" + *made.body["Id"].IfText();
  // Only the first JSON value of the body is read, so the trailing text does no harm. A null name
  // leaves the stored one as it is, and the foreign "Id" is ignored: the path alone says which
  // record is changed.
  const Answer changed = Ask("PUT", path, R"({"NumOrder": 3, "Name": null, "Id": "x"} trailing)");
  EXPECT_EQ(changed.body["NumOrder"], Value(3.0));
  EXPECT_EQ(changed.body["Name"], Value("b"));
  // Without a first value there is nothing to decode, so an empty body is refused, while "{}" in
  // the next request decodes and gets as far as the lookup.
  EXPECT_EQ(Message(Ask("PUT", path, "")), "Update Request unmarshal error.");
  EXPECT_EQ(Message(Ask("PUT", "/ivar/internal/virtual/servers/none", "{}")),
            "server [none] not found");
  EXPECT_EQ(Ask("PUT", path + "/listen").body["Enabled"], Value(true));
  // Enabling twice succeeds, so a caller may repeat the request without looking at the state
  // first.
  EXPECT_EQ(Ask("PUT", path + "/listen").status, 200);
  EXPECT_EQ(Message(Ask("PUT", "/ivar/internal/virtual/servers/none/listen")),
            "Failed to update server. Server[ident:none] not found.");

  const Value summaries = Ask("GET", "/summary/devices").body;
  // One summary for each node: two of the server, then one of the camera. The first node was never
  // bound and has an empty list of layouts, the second holds the binding made above, and the type
  // is given in capitals.
  ASSERT_EQ(summaries.Elements().size(), 3);
  EXPECT_EQ(summaries.At(0)["Layouts"], Value(List{}));
  EXPECT_EQ(summaries.At(1)["Layouts"].At(0)["VirtualDeviceId"], made.body["Id"]);
  EXPECT_EQ(summaries.At(2)["DeviceType"], Value("IPRO"));

  EXPECT_EQ(Ask("DELETE", path).body, Value("Ok"));
  EXPECT_EQ(Ask("GET", "/summary/devices").body.At(1)["Layouts"], Value(List{}));
}

// Two virtual servers share channel 2 and a third listens on channel 1, so a count of two shows
// both that one event fans out and that the channel is respected.
TEST_F(AnalyticsRoutesTest, ServerEventsReachTheEnabledVirtualServersOfTheirNodeAndChannel) {
  const Value server = MakeServer(2);
  const Value plates = Bind("ivar", kLpr, server["Nodes"].At(1), "plates");
  const Value all = Bind("ivar", kServerCommon, server["Nodes"].At(1), "all");
  Bind("ivar", kLpr, server["Nodes"].At(0), "other channel");
  const auto post = [this](std::string body) { return Ask("POST", "/ivar/event", body); };

  // The numbers are written as 2.0 and 1.0, and the thumbnail carries base64 data, to show what
  // the rewriting of an event does to them.
  const std::string lpr = R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 2.0},
      "common": {"type": "LPR", "n": 1.0}, "image": {"thumb": {"dataBase64": "AAAA", "w": 3}}})";
  EXPECT_EQ(post(lpr).body, Value("OK"));
  ASSERT_EQ(sent_.size(), 2);
  // Both readings carry the same data but have identifiers of their own, so they remain two
  // records.
  EXPECT_EQ(sent_[0].data, sent_[1].data);
  EXPECT_NE(sent_[0].data_id, sent_[1].data_id);
  // Keys come out sorted, whole numbers lose their fraction (2.0 becomes 2), and "dataBase64" is
  // dropped while the width beside it stays.
  EXPECT_EQ(sent_[0].data, R"({"common":{"n":1,"type":"LPR"},"id":"e","image":{"thumb":{"w":3}},)"
                           R"("source":{"channel":2,"ivarId":"ivar-1"}})");
  // In the order of layers: "all" before "plates".
  EXPECT_EQ(sent_[1].origin.virtual_device_id, *plates["Id"].IfText());
  EXPECT_EQ(sent_[1].origin.kind_id, kLpr);
  // The sample has 29 characters, nine of them digits of the fraction. A zone follows, either "Z"
  // for 30 in all or an offset such as "+09:00" for 35, so the check holds in whatever time zone
  // the test runs.
  EXPECT_EQ(sent_[0].timestamp.size(), std::string_view("2024-05-01T13:45:07.042000000").size() +
                                           (sent_[0].timestamp.back() == 'Z' ? 1 : 6));

  // Only the common kind takes a name that no table has; the face detector takes every one.
  sent_.clear();
  post(R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 2}, "common": {"type": "X"}})");
  ASSERT_EQ(sent_.size(), 1);
  EXPECT_EQ(sent_[0].origin.virtual_device_id, *all["Id"].IfText());
  sent_.clear();
  post(R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 2}, "common": {"type": "IOD"},
           "image": {}, "setting": {"iod": {"detector": "FD"}}})");
  EXPECT_EQ(sent_.size(), 2);

  sent_.clear();
  // Despite the name, some of these are answered with 200: an event that selects no virtual server
  // is accepted and dropped. The unknown server gets 200 even without a channel, so the channel is
  // demanded only once the server is found. "null" passes as an event without an "id", whereas a
  // list or an empty body is refused with 400. A channel written as the text "2" counts as
  // missing.
  const struct {
    std::string body;
    int status;
    std::string detail;
  } refusals[] = {
      {"null", 500, "Param[id] not found"},
      {"[]", 400, ""},
      {"", 400, ""},
      {R"({"id": "e", "source": {"ivarId": "unknown"}})", 200, ""},
      {R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": "2"}})", 500,
       "Param[channel] not found"},
      {R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 2}, "common": {}})", 500,
       "Param[type] not found"},
      {R"({"id": 1})", 500, "Param[id] not found"},
      // Channels that no node can have select nothing.
      {R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 1e300}, "common": {"type": "X"}})",
       200, ""},
      {R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": -1e19}, "common": {"type": "X"}})",
       200, ""},
  };
  for (const auto& [body, status, detail] : refusals) {
    const Answer answer = post(body);
    EXPECT_EQ(answer.status, status) << body;
    if (!detail.empty()) {
      EXPECT_EQ(Detail(answer), detail) << body;
    }
  }
  // The list was cleared once before the loop, so this covers all the cases together, those
  // answered with 200 included.
  EXPECT_TRUE(sent_.empty());
}

// Camera events name a camera by its address and no channel, so bindings on both of its nodes are
// candidates and the data kind alone decides between them.
TEST_F(AnalyticsRoutesTest, CameraEventsAndAlarmsReachEveryNodeOfTheCamera) {
  const Value camera =
      Made("/ipro/internal/cameras",
           Object{{"Name", "Hall"}, {"Key", "aa:bb:cc:dd:ee:ff"}, {"TotalChannels", 2}});
  Bind("ipro", kCameraPeople, camera["Nodes"].At(0), "people");
  Bind("ipro", kCameraCommon, camera["Nodes"].At(1), "common");

  // The address is given in capitals with hyphens and still finds the camera stored with colons.
  // "%gm%zz" is not valid percent-encoding; the alarm is accepted all the same, and its time
  // fields stay empty.
  EXPECT_EQ(Ask("GET", "/ipro/alarm?mac=AA-BB-CC-DD-EE-FF&alarm2=62&gmt=%gm%zz&ip=1.2.3.4").body,
            Value("OK"));
  ASSERT_EQ(sent_.size(), 2);
  EXPECT_EQ(sent_[0].data,
            R"j({"AlarmMessageHex":"62","CameraIPaddress":"1.2.3.4",)j"
            R"j("CameraMACaddress":"aa:bb:cc:dd:ee:ff","EventType":"OCCUPANCY ALARM (AREA1)",)j"
            R"j("SummerTime":"","Time":"","TimeZone":""})j");
  sent_.clear();
  Ask("GET", "/ipro/alarm?mac=aa:bb:cc:dd:ee:ff&alarm2=35");
  // This alarm code matches just one of the two kinds bound above, where the code 62 matched both.
  EXPECT_EQ(sent_.size(), 1);

  // The path names the event type, whatever the body says; the address is looked up normalised.
  sent_.clear();
  EXPECT_EQ(Ask("POST", "/ipro/info/WV-XAE207W",
                R"({"CameraMACaddress": "AABB.CCDD.EEFF", "EventType": "COMMON INFO", "n": 2.5})")
                .body,
            Value("OK"));
  ASSERT_EQ(sent_.size(), 2);
  // The type is replaced by the one that belongs to the path, but the address stays as the camera
  // wrote it: the normalised form serves the lookup only.
  EXPECT_EQ(sent_[0].data,
            R"({"CameraMACaddress":"AABB.CCDD.EEFF","EventType":"OCCUPANCY INFO","n":2.5})");

  const struct {
    std::string target;
    std::string body;
    int status;
    std::string message;
  } refusals[] = {
      {"/ipro/alarm?alarm2=62", "", 400, "HTTP alarm 'mac' is nil or empty"},
      {"/ipro/alarm?mac=aa:bb:cc:dd:ee:ff", "", 400, "HTTP alarm 'alarm2' is nil or empty"},
      {"/ipro/alarm?mac=aa:bb&alarm2=1", "", 400, "Create Request parse error."},
      {"/ipro/info/other", "{}", 400, "Unsupported external software"},
      {"/ipro/info/common", "null", 500, "Post Event failed."},
      // An internal event without a type that the manager knows is the sender's error.
      {"/ivar/internal/event", R"({"Type": "reload"})", 400, "Post Event failed."},
      {"/ivar/internal/event", "{}", 400, "Post Event failed."},
      {"/ivar/internal/event", "null", 400, "Post Event failed."},
      {"/ivar/internal/event", R"({"Type": ["Reload"]})", 400, "Post Event failed."},
  };
  for (const auto& [target, body, status, message] : refusals) {
    // Cases without a body are alarms, which arrive as GET with their values in the query; the
    // others are posted.
    const Answer answer = Ask(body.empty() ? "GET" : "POST", target, body);
    EXPECT_EQ(answer.status, status) << target;
    EXPECT_EQ(Message(answer), message) << target;
  }
  EXPECT_EQ(Detail(Ask("POST", "/ipro/info/other", "{}")),
            "external softwareotherin not supported");
  EXPECT_EQ(Ask("POST", "/ivar/internal/event", R"({"Type": "Reload", "Args": ""})").body,
            Value("OK"));
}

TEST_F(AnalyticsRoutesTest, AnEventWhoseReadingWasNotStoredFailsSoThatItIsSentAgain) {
  const Value server = MakeServer(1);
  // Readings go out in the order of layers, so these two names fix which virtual server gets which
  // entry of `outcomes`.
  Bind("ivar", kServerCommon, server["Nodes"].At(0), "first");
  Bind("ivar", kLpr, server["Nodes"].At(0), "second");
  const Value camera =
      Made("/ipro/internal/cameras", Object{{"Name", "Hall"}, {"Key", "aa:bb:cc:dd:ee:ff"}});
  Bind("ipro", kCameraCommon, camera["Nodes"].At(0));

  // The status travels as a detail of the error and not only in its text, so the intake can tell a
  // refusal with its status from a request that got no answer, such as `unanswered` below.
  const auto refusal = [](int status) {
    return Status(Errorf("refused with {}", status).With(peer::RefusalDetail(status)));
  };
  // The detail of a reading that got no answer names the trigger manager's address, which only the
  // log may show.
  const Status unanswered =
      Error("connect: connection refused").Wrap("POST \"https://127.0.0.1:29450/datareadings\"");
  const std::string unreachable = "the trigger manager could not be reached";
  const std::string server_event =
      R"({"id": "e", "source": {"ivarId": "ivar-1", "channel": 1}, "common": {"type": "LPR"}})";
  const std::string camera_event = R"({"CameraMACaddress": "aa:bb:cc:dd:ee:ff"})";
  const std::string alarm = "/ipro/alarm?mac=aa:bb:cc:dd:ee:ff&alarm2=35";
  // Each case lists one outcome for each virtual server that its event reaches: two for the
  // server, one for the camera. With {404, 400} the answer is 500 with the first refusal as its
  // detail; with {400, 503} the later 503 is reported, because it is the one worth sending again.
  const struct {
    std::string target;
    std::string body;
    std::vector<Status> outcomes;
    int status;
    std::string detail;
  } cases[] = {
      // The second virtual server is served even though the first reading was not stored.
      {"/ivar/event", server_event, {refusal(503), {}}, 500, "refused with 503"},
      {"/ivar/event", server_event, {{}, unanswered}, 500, unreachable},
      {"/ivar/event", server_event, {refusal(500), refusal(503)}, 500, "refused with 500"},
      // Readings refused would be refused again, and the sender is told so: bad ones with 400,
      // too large ones with 413, and others as the hub's fault.
      {"/ivar/event", server_event, {refusal(400), refusal(400)}, 400, "refused with 400"},
      {"/ivar/event", server_event, {{}, refusal(413)}, 413, "refused with 413"},
      {"/ivar/event", server_event, {refusal(404), refusal(400)}, 500, "refused with 404"},
      // One that may be stored later is sent again, whatever was refused beside it.
      {"/ivar/event", server_event, {refusal(400), refusal(503)}, 500, "refused with 503"},
      {alarm, "", {refusal(503)}, 500, "refused with 503"},
      {"/ipro/info/common", camera_event, {unanswered}, 500, unreachable},
  };
  for (const auto& [target, body, outcomes, status, detail] : cases) {
    sent_.clear();
    // Replacing the whole list drops what an earlier case may have left unused.
    outcomes_ = outcomes;
    const Answer answer = Ask(body.empty() ? "GET" : "POST", target, body);
    EXPECT_EQ(answer.status, status) << target << " " << detail;
    // Sending must go on after a failure, so as many readings as outcomes are expected even when
    // the first one is refused.
    EXPECT_EQ(sent_.size(), outcomes.size()) << target << " " << detail;
    if (status == 200) {
      EXPECT_EQ(answer.body, Value("OK")) << target;
    } else {
      EXPECT_EQ(Message(answer), "Post Event failed.") << target;
      EXPECT_EQ(Detail(answer), detail) << target;
    }
  }
}

TEST_F(AnalyticsRoutesTest, ServesNineDataKindsAndOnlyExactHealthRoutes) {
  const Value kinds = Ask("GET", "/datakinds").body;
  // Pins the size of the table, so a kind added or removed has to be changed here as well.
  ASSERT_EQ(kinds.Elements().size(), 9);
  for (const Value& kind : kinds.Elements()) {
    if (kind["EventType"] == Value(5.0)) {
      EXPECT_EQ(kind["DataPoint"]["SupportedEventTypes"], Value(List{"LPR"}));
    }
    // These kinds name no event types; an empty list is expected, not a missing member.
    if (kind["EventType"] == Value(99.0)) {
      EXPECT_EQ(kind["DataPoint"]["SupportedEventTypes"], Value(List{}));
    }
  }
  EXPECT_EQ(Ask("GET", "/health").status, 200);
  // A trailing slash makes another path, which is not found, while a wrong method on a known path
  // is answered with 405.
  EXPECT_EQ(Ask("GET", "/health/").status, 404);
  EXPECT_EQ(Ask("POST", "/health").status, 405);
}

}  // namespace
}  // namespace velmor::analytics

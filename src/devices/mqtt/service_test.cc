/*
 * Drives the service's routes against real tables in a temporary folder, with a trigger manager
 * that nobody serves. Create() keeps the identifier of the newest record, and Call() swaps it with
 * "ID" in paths and replies, so that whole replies can be compared with fixed text. Reloads and
 * the outcome of webhook calls are read from the captured log. Plant() writes rows without the
 * service's knowledge, as another process would.
 */
#include "devices/mqtt/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "devices/mqtt/records/tables_testing.h"
#include "net/http/server_testing.h"
#include "support/expect.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

constexpr char kNewBinding[] =
    R"({"DeviceId":"d","KindId":"k","AreaId":"a","LayerId":"l","Name":"n"})";

class MqttServiceTest : public testing::Test, public TestTables {
 protected:
  // The status and the body, with "ID" for the identifier that Create() gave last.
  std::string Call(std::string method, std::string_view path, std::string body = {}) {
    // "ID" is filled in for the path only; a body goes out as written. Until the first Create(),
    // the word "none" in a reply would turn into "ID".
    const http::TestReply reply =
        http::Call(routes_, std::move(method), ReplaceAll(path, "ID", id_), std::move(body));
    return fmt::format("{} {}", reply.status, ReplaceAll(reply.body, id_, "ID"));
  }

  http::TestReply Create(std::string path, std::string body) {
    http::TestReply reply = http::Call(routes_, "POST", std::move(path), std::move(body));
    EXPECT_EQ(reply.status, http::kCreated) << reply.body;
    id_ = val::String(MUST(json::Parse(reply.body))["Id"]);
    return reply;
  }

  int64_t Reloads() const {
    return std::ranges::count(log.Lines(), "INFO (re)load all MQTT virtual devices");
  }

  // The TestTables base is built before this member and destroyed after it, so the folder outlives
  // the service. The service gets its own copy of `tables`, but both lead to the same database,
  // which is how planted rows reach it. `routes_` comes after `service_` so that it is destroyed
  // first.
  Service service_{tables, MUST(EndpointStore::Open(folder.Path("webhook.db"))),
                   peer::NewDatareadingsClient("", folder.Path("nobody"))};
  http::Router routes_ = service_.Routes([] {});
  std::string id_ = "none";
};

TEST_F(MqttServiceTest, ARecordKeepsWhatTheClientSent) {
  // The client's Id "mine" gives way to a generated one, 1883.0 comes back as 1883, and the
  // unknown field Extra is kept.
  const http::TestReply created =
      Create("/mqtt/brokers", R"({"URL":"h","Port":1883.0,"Id":"mine","Extra":[1]})");
  EXPECT_EQ(id_.size(), 32);
  EXPECT_EQ(created.headers.Get("Location"), "/mqtt/brokers/" + id_);
  EXPECT_EQ(Call("GET", "/mqtt/brokers"), R"(200 [{"Extra":[1],"Id":"ID","Port":1883,"URL":"h"}])");

  // A PUT replaces the whole record: Extra is gone, Port stays the string that was sent, and the
  // Id in the path wins over "x" in the body.
  const std::string replaced = R"(200 {"Id":"ID","Port":"8883","URL":"g"})";
  EXPECT_EQ(Call("PUT", "/mqtt/brokers/ID", R"({"URL":"g","Port":"8883","Id":"x"})"), replaced);
  EXPECT_EQ(Call("GET", "/mqtt/brokers/ID"), replaced);

  EXPECT_EQ(Call("DELETE", "/mqtt/brokers/ID"), "200 ");
  EXPECT_EQ(Call("DELETE", "/mqtt/brokers/ID"), "200 ");
  EXPECT_EQ(Call("GET", "/mqtt/brokers"), "200 []");
  // The POST, the PUT and both DELETEs reload, even the second DELETE, which finds the record
  // already gone: 1 + 1 + 2 = 4.
  EXPECT_EQ(Reloads(), 4);
}

TEST_F(MqttServiceTest, FailuresAndCertificatesReloadNothing) {
  EXPECT_EQ(Call("POST", "/mqtt/topics", "{}"),
            R"(400 {"error":"CreateTopic: failed to parse: no Topic"})");
  EXPECT_THAT(Call("GET", "/mqtt/topics/x"),
              StartsWith(R"(400 {"error":"GetTopic: failed to read)"));
  EXPECT_THAT(Call("PUT", "/mqtt/certificates/x", "{}"), HasSubstr("failed to read"));
  EXPECT_THAT(Call("POST", "/mqtt/virtuals/x/listen"), HasSubstr("EnableDevice: failed to read"));
  EXPECT_EQ(Call("GET", "/mqtt/virtuals/x/listen"), "405 ");
  EXPECT_THAT(Call("GET", "/mqtt/topics/"), StartsWith("404"));
  Create("/mqtt/certificates", "{}");
  // The only change that succeeded is the new certificate, and that does not reload the devices.
  EXPECT_EQ(Reloads(), 0);
}

TEST_F(MqttServiceTest, BothFamiliesOfRoutesShowTheSameBinding) {
  const auto common_form = [](bool enabled, std::string_view name) {
    return fmt::format(R"(200 {{"Id":"ID","DeviceId":"d","KindId":"k","Enabled":{},"AreaId":"a",)"
                       R"("LayerId":"l","Name":"{}","NumOrder":0}})"
                       "\n",
                       enabled, name);
  };
  Create(
      "/mqtt/virtuals",
      R"({"Name":"n","AreaId":"a","LayerId":"l","KindId":"k","PhysicalDeviceId":"d","Extra":1})");
  EXPECT_EQ(Call("GET", "/virtuals/ID"), common_form(true, "n"));
  EXPECT_THAT(Call("POST", "/mqtt/virtuals/ID/unlisten"), HasSubstr(R"("Enable":false,"Extra":1)"));

  // Name is taken, but NumOrder and KindId are ignored: the expected form still has 0 and "k".
  EXPECT_EQ(Call("PUT", "/virtuals/ID", R"({"Name":"m","NumOrder":5,"KindId":"other"})"),
            common_form(false, "m"));
  EXPECT_EQ(Call("POST", "/virtuals/ID/listen"), common_form(true, "m"));
  // Changes through /virtuals drop fields they do not know, whereas the unlisten under /mqtt above
  // had kept Extra.
  EXPECT_THAT(Call("GET", "/mqtt/virtuals/ID"), Not(HasSubstr("Extra")));
  EXPECT_EQ(Call("DELETE", "/virtuals/ID"), "200 ");
  // Create, unlisten, PUT, listen and DELETE, through either family: five changes, five reloads.
  EXPECT_EQ(Reloads(), 5);

  // A binding made through /virtuals starts disabled, while the one made above through
  // /mqtt/virtuals without Enable counted as enabled.
  Create("/virtuals", kNewBinding);
  EXPECT_EQ(Call("GET", "/virtuals/ID"), common_form(false, "n"));
}

TEST_F(MqttServiceTest, FailuresOfBindings) {
  Create("/virtuals", kNewBinding);
  Plant(tables.virtual_devices, "bad", R"({"Id":"bad","Name":""})");
  // A field missing from a new binding gives 400, a stored or changed record that lacks one gives
  // 500, and an unknown identifier gives 404. An empty AreaId counts as a missing one.
  const struct {
    std::string method, path, body;
    int status;
    std::string_view error;
  } cases[] = {
      {"POST", "/virtuals", "{}", 400, "device id is required"},
      {"POST", "/virtuals", R"({"DeviceId":"d"})", 400, "kind id is required"},
      {"PUT", "/virtuals/ID", R"({"AreaId":""})", 500,
       "ModifyVirtualDevice: failed to parse: no AreaId"},
      {"GET", "/virtuals/bad", "", 500, "no AreaId"},
      {"PUT", "/virtuals/x", "{}", 404, "virtual device x not found"},
      {"POST", "/virtuals/x/unlisten", "", 404, "virtual device x not found"},
      {"DELETE", "/virtuals/x", "", 404, "virtual device x not found"},
  };
  for (const auto& [method, path, body, status, error] : cases) {
    EXPECT_EQ(Call(method, path, body), fmt::format("{} {{\"error\":\"{}\"}}\n", status, error));
  }
  // One unreadable record is left out of the list and does not fail it.
  EXPECT_THAT(Call("GET", "/virtuals"), Not(HasSubstr("bad")));
}

// Webhook calls read the bindings through the same list.
TEST_F(MqttServiceTest, TheListOfBindingsFollowsEveryChangeAndReload) {
  const auto listed = [this] { return Call("GET", "/virtuals"); };
  EXPECT_EQ(listed(), "200 []\n");
  Create("/mqtt/virtuals",
         R"({"Name":"n","AreaId":"a","LayerId":"l","KindId":"k","PhysicalDeviceId":"d"})");
  EXPECT_THAT(listed(), HasSubstr(R"("Enabled":true)"));
  Call("POST", "/mqtt/virtuals/ID/unlisten");
  EXPECT_THAT(listed(), HasSubstr(R"("Enabled":false)"));
  Call("PUT", "/virtuals/ID", R"({"Name":"m"})");
  EXPECT_THAT(listed(), HasSubstr(R"("Name":"m")"));

  // Also across a reload, which opens the store afresh.
  Plant(tables.virtual_devices, "planted",
        R"({"Id":"planted","Name":"p","AreaId":"a",)"
        R"("LayerId":"l","KindId":"k","PhysicalDeviceId":"d"})");
  EXPECT_EQ(Call("GET", "/mqtt/reload"), "200 ");
  EXPECT_THAT(listed(), HasSubstr("planted"));
  Call("DELETE", "/virtuals/planted");
  EXPECT_THAT(listed(), Not(HasSubstr("planted")));
}

// As another process may write them, while the list is kept between calls.
TEST_F(MqttServiceTest, BindingsWrittenPastTheServiceCountFromTheNextCall) {
  Create("/webhook/endpoints", R"({"Name":"Shop","CustomPath":"abcdefgh","PayloadFormat":"json"})");
  const std::string endpoint = id_;
  // The sender gets 201 whether or not a binding is found, so only the log tells the cases apart.
  const auto call = [this] {
    EXPECT_THAT(Call("POST", "/webhook/urls/abcdefgh", "{}"), StartsWith("201 "));
  };
  const auto unbound = [this] {
    return std::ranges::count(
        log.Lines(),
        "INFO handle webhook event: received from abcdefgh but found no enabled binding");
  };
  // `enable` is put right behind the last field, so it must be empty or begin with a comma. The
  // kind "nokind" makes a call that finds the binding log an error of its own.
  const auto plant = [&](std::string_view enable) {
    Plant(tables.virtual_devices, "planted",
          fmt::format(R"({{"Id":"planted","Name":"p","AreaId":"a","LayerId":"l",)"
                      R"("KindId":"nokind","PhysicalDeviceId":"{}"{}}})",
                      endpoint, enable));
  };
  EXPECT_EQ(Call("GET", "/virtuals"), "200 []\n");
  call();
  EXPECT_EQ(unbound(), 1);

  plant("");
  EXPECT_THAT(Call("GET", "/virtuals"), HasSubstr(R"("Id":"planted")"));
  call();
  EXPECT_EQ(unbound(), 1);
  EXPECT_TRUE(log.Has("ERROR handle webhook event: datakind nokind not found"));

  // No GET comes between these writes and calls, so the webhook call itself must notice each
  // change. The count of unbound calls goes from 1 to 2 when the binding is disabled, stays 2 when
  // it is enabled again, and reaches 3 after the deletion.
  plant(R"(,"Enable":false)");
  call();
  EXPECT_EQ(unbound(), 2);
  plant("");
  call();
  EXPECT_EQ(unbound(), 2);

  ASSERT_OK(MUST(tables.virtual_devices.Open())->Delete("planted"));
  EXPECT_EQ(Call("GET", "/virtuals"), "200 []\n");
  call();
  EXPECT_EQ(unbound(), 3);
}

TEST_F(MqttServiceTest, ConcurrentChangesOfABindingBothLast) {
  Create("/virtuals", kNewBinding);
  for (int round = 0; round < 10; ++round) {
    TaskGroup tasks;
    // Each PUT changes one field of the same record. If reading and writing back were not one
    // step, the later write could restore the other field's old value. In round 3 the bodies are
    // {"AreaId":"3"} and {"LayerId":"3"}, and both fields must then show "3".
    for (const std::string_view key : {"AreaId", "LayerId"}) {
      const std::string body = fmt::format(R"({{"{}":"{}"}})", key, round);
      // `body` is captured by value because it ends with this pass of the loop, while the task may
      // still be running.
      ASSERT_OK(tasks.Spawn([this, body](const Context&) { Call("PUT", "/virtuals/ID", body); }));
    }
    ASSERT_OK(tasks.Wait());
    EXPECT_THAT(Call("GET", "/virtuals/ID"),
                HasSubstr(fmt::format(R"("AreaId":"{0}","LayerId":"{0}")", round)));
  }
}

TEST_F(MqttServiceTest, SummarizesTopicsAndEndpoints) {
  Plant(tables.brokers, "named", R"({"Name":"Plant"})");
  Plant(tables.topics, "t1", R"({"BrokerId":"named","Topic":"a"})");
  Plant(tables.topics, "t2", R"({"BrokerId":"gone","Topic":"b"})");
  Plant(tables.virtual_devices, "v", R"({"PhysicalDeviceId":"t1","LayerId":"l","Enable":false})");
  Create("/webhook/endpoints", R"({"Name":"Shop","CustomPath":"abcdefgh","PayloadFormat":"json"})");

  // Topic t1 is named after its broker and itself, "Plant a"; the broker of t2 does not exist,
  // which leaves "b". The disabled binding is listed too, with null for its missing AreaId.
  EXPECT_EQ(Call("GET", "/summary/devices"),
            R"(200 [{"DeviceType":"MQTT","Id":"t1","Layouts":)"
            R"([{"AreaId":null,"LayerId":"l","VirtualDeviceId":"v"}],"Name":"Plant a"},)"
            R"({"DeviceType":"MQTT","Id":"t2","Layouts":[],"Name":"b"},)"
            R"({"DeviceType":"Webhook","Id":"ID","Layouts":[],"Name":"Shop"}])");

  // One unreadable topic fails the whole summary, whereas GET /virtuals leaves a bad binding out.
  Plant(tables.topics, "t2", "[]");
  EXPECT_THAT(Call("GET", "/summary/devices"),
              StartsWith(R"(400 {"error":"GetSummaryDevices/Topics: failed to unmarshal: )"));
}

TEST_F(MqttServiceTest, ListsItsDataKinds) {
  EXPECT_THAT(
      Call("GET", "/datakinds"),
      StartsWith(R"(200 [{"Id":"abda53f7-b900-49db-94f7-a869db2906dd","Name":"MQTT String",)"
                 R"("DisplayName":[{"Lang":"Default","Value":"MQTT String"},)"
                 R"({"Lang":"ja","Value":"MQTT 文字列"}],"DeviceType":"MQTT",)"
                 R"("Category":"General","DataPoint":{"Name":"Payload","Type":"string"}},)"));
  EXPECT_TRUE(log.Has("INFO receive API GetDataKinds"));
}

}  // namespace
}  // namespace velmor::mqtt_manager

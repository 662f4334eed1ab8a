/*
 * Runs the tables against the stores of a test fixture, checking what they refuse, what they keep
 * and what they show. Some cases write to a store directly with Plant(), to get records there that
 * Create() would not have written in that form.
 */
#include "devices/mqtt/records/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto/cipher.h"
#include "devices/mqtt/records/tables_testing.h"
#include "net/tls_testing.h"
#include "support/expect.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

class TablesTest : public testing::Test, public TestTables {};

// The cases pin the exact wording, with the operation's name first. They also show that keys match
// by case, that "Topic":7 passes as text, and that an empty "Name" is enough.
TEST_F(TablesTest, RefusesRecordsThatLackAMember) {
  const struct {
    const Collection& table;
    std::string_view body;
    std::string_view error;
  } cases[] = {
      {tables.brokers, R"({"URL":"","Port":1})", "CreateBroker: failed to parse: no URL"},
      {tables.brokers, R"({"url":"h","Port":1})", "CreateBroker: failed to parse: no URL"},
      {tables.brokers, R"({"URL":"h","Port":null})", "CreateBroker: failed to parse: no Port"},
      {tables.brokers, "null", "CreateBroker: failed to unmarshal: "},
      {tables.topics, "{}", "CreateTopic: failed to parse: no Topic"},
      {tables.topics, R"({"Topic":7})", "CreateTopic: failed to parse: no BrokerId"},
      {tables.virtual_devices, "{}", "CreateVirtualDevice: failed to parse: no Name"},
      {tables.virtual_devices, R"({"Name":"","AreaId":"a","LayerId":"l","KindId":"k"})",
       "CreateVirtualDevice: failed to parse: no PhysicalDeviceID"},
      {tables.certificates, "[]", "CreateCertificate: normalize: failed to unmarshal: "},
      {tables.certificates, R"({"Password":"clear"})",
       "CreateCertificate: normalize: failed to decrypt: "},
  };
  for (const auto& [table, body, error] : cases) {
    EXPECT_THAT(ErrorText(table.Create(body)), StartsWith(std::string(error)));
    EXPECT_TRUE(log.Has(error));
    // A refused record must leave nothing behind in the table.
    EXPECT_TRUE(MUST(table.GetAll()).empty());
  }
}

// A broker nested 999 levels deep was kept, and every listing of brokers failed to encode for good.
TEST_F(TablesTest, ARecordLeavesRoomForTheListingThatHoldsIt) {
  const auto broker = [](int levels) {
    // The record is one level, and its member holds the rest.
    return R"({"URL":"h","Port":1,"X":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  // The record's own level and 998 lists make 999, to which a listing adds two more: its object
  // and its list.
  EXPECT_THAT(ErrorText(tables.brokers.Create(broker(999))),
              StartsWith("CreateBroker: failed to unmarshal: "));
  // The deepest record that is accepted must still encode once it is inside a listing.
  ASSERT_OK(tables.brokers.Create(broker(json::kMaxStoredNesting)));
  const Value listing = Object{{"brokers", MUST(tables.brokers.GetAll())}};
  EXPECT_OK(json::Encode(listing));
}

TEST_F(TablesTest, ATopicFallsBackFromValuesOutOfRange) {
  const auto parse = [](Value qos, Value timeout) {
    const Topic topic = MUST(
        ParseTopic(Object{{"Topic", "t"}, {"BrokerId", "b"}, {"QOS", qos}, {"Timeout", timeout}}));
    return std::pair(topic.qos, topic.timeout);
  };
  // Text is read as a number, and the fraction of a millisecond is cut off.
  EXPECT_EQ(parse("2", 1500.9), std::pair(2, Duration(1500ms)));
  // Each falls back on its own: the QOS to 0, the timeout to no limit.
  EXPECT_EQ(parse(3, -1), std::pair(0, Duration()));
  // A huge timeout must end up very long, neither overflowing nor turning into no limit.
  EXPECT_GT(parse(-1, 1e300).second, 24h);
}

TEST_F(TablesTest, ACertificateIsStoredSealedAndNeverShown) {
  const net::KeyPair pair = net::MakeTestCertificate();
  // There is no "PrivateKey" here, so the key is looked for within "Certificate". The empty
  // "RootCA" must come back as empty, not as absent.
  const Value body = Object{{"Name", "plant"},
                            {"RootCA", ""},
                            {"Certificate", "a remark\n" + pair.certificate + pair.key},
                            {"Password", MUST(crypto::EncryptPassword("phrase", tables.key))}};
  const Value shown = MUST(tables.certificates.Create(MUST(json::Encode(body))));
  const std::string id = val::String(shown["Id"]);
  // What Create() gives is already free of the secrets, and the listing below must match it.
  EXPECT_EQ(shown, Value(Object{{"Id", id}, {"Name", "plant"}}));
  EXPECT_EQ(MUST(tables.certificates.GetAll()), List{shown});

  const std::string stored = MUST(MUST(tables.certificates.Open())->Read(id));
  // Decrypting the stored text by hand shows that the password was dropped before sealing, not
  // merely hidden from clients.
  EXPECT_THAT(MUST(crypto::Decrypt(stored, tables.key)), Not(HasSubstr("Password")));

  const Certificate loaded = MUST(tables.certificates.Load(id));
  EXPECT_EQ(loaded.root_ca, "");
  // Normalizing has removed the remark before the PEM blocks and kept the blocks themselves.
  EXPECT_EQ(loaded.certificate, pair.certificate + pair.key);
}

TEST_F(TablesTest, ACertificateMayBeStoredPlainButNotUnderAnotherKey) {
  // Planted as plain JSON with a password still in it, which Show() has to remove.
  Plant(tables.certificates, "old", R"({"Id":"old","PrivateKey":"k","Password":"p"})");
  EXPECT_EQ(MUST(tables.certificates.Get("old")), Value(Object{{"Id", "old"}}));
  // The record has no "RootCA", so there is none, unlike the empty one of the test above.
  EXPECT_EQ(MUST(tables.certificates.Load("old")).root_ca, std::nullopt);

  // Sealed under a different key, this record can be neither parsed nor decrypted, and it fails
  // the listing although "old" is still readable.
  Plant(tables.certificates, "alien", MUST(crypto::Encrypt("{}", std::string(32, 'x'))));
  EXPECT_THAT(ErrorText(tables.certificates.GetAll()),
              StartsWith("GetCertificates: failed to decrypt: "));
}

}  // namespace
}  // namespace velmor::mqtt_manager

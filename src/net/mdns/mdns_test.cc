/*
 * Tests the DNS decoder, the joining of records and the reading of device names, all without a
 * network. Packets are written as hexadecimal dumps, and the directory is fed records directly.
 */
#include "base/bytes.h"
#include "net/mdns/cast_device.h"
#include "net/mdns/directory.h"
#include "support/expect.h"

namespace velmor::mdns {
namespace {

TEST(MdnsTest, RefusesNamesThatLoopOrLeaveThePacket) {
  const std::string header = BytesFromDump("0000 8400 0000 0001 0000 0000");
  const std::string rest = BytesFromDump("0001 0001 00000078 0004 C0000207");
  const std::vector<Record> good =
      MUST(DecodeResponse(header + BytesFromDump("02 5456 00") + rest));
  ASSERT_EQ(good.size(), 1);
  EXPECT_EQ(good[0].name, Name{"tv"});
  EXPECT_EQ(good[0].address.ToString(), "192.0.2.7");

  // The name starts at offset 12, behind the header. "C00C" points to itself, and "01 61 C00C"
  // back to the label before it, so both loop. "C0FF" points past the end, "80" is no known label
  // type, and "3F" promises 63 bytes where fewer are left.
  for (const char* name : {"C00C", "01 61 C00C", "C0FF", "80", "3F 61"}) {
    EXPECT_FALSE(DecodeResponse(header + BytesFromDump(name) + rest)) << name;
  }
}

TEST(MdnsTest, JoinsAnInstanceAcrossResponsesAndAsksForTheRest) {
  const Name service = {"_x", "_tcp", "local"};
  const Name instance = {"a.b", "_x", "_tcp", "local"};
  const Name host = {"host", "local"};
  const net::IpAddress ipv4 = *net::IpAddress::Parse("192.0.2.7");
  const net::IpAddress ipv6 = *net::IpAddress::Parse("2001:db8::7");
  Directory directory(service);

  // The service record stands before the pointer that introduces its instance, which works only
  // because Add reads pointers in a pass of their own.
  EXPECT_TRUE(directory
                  .Add({{instance, RecordType::kService, host, 8009},
                        {service, RecordType::kPointer, instance}})
                  .empty());
  // The host is known by now but has no address, so the last questions are for that.
  EXPECT_EQ(directory.OpenQuestions().back().name, host);

  const std::vector<Record> rest = {
      {.name = host, .type = RecordType::kIpv6Address, .address = ipv6},
      {.name = host, .type = RecordType::kIpv4Address, .address = ipv4},
      {.name = instance, .type = RecordType::kText, .texts = {"fn=A"}}};
  const std::vector<ServiceEntry> entries = directory.Add(rest);
  ASSERT_EQ(entries.size(), 1);
  // IPv6 was announced first, yet IPv4 leads.
  EXPECT_EQ(entries[0].addresses, (std::vector{ipv4, ipv6}));
  EXPECT_EQ(entries[0].port, 8009);
  EXPECT_TRUE(directory.Add(rest).empty());
  // Only the question for further instances remains.
  EXPECT_EQ(directory.OpenQuestions().size(), 1);
}

TEST(MdnsTest, ReadsDeviceAddressesAndEscapedNames) {
  for (const auto& [device, address] : {std::pair{"192.0.2.20", "192.0.2.20:8009"},
                                        {"192.0.2.20:70000", "192.0.2.20:70000"},
                                        {"fe80::1", "[fe80::1]:8009"},
                                        {"[fe80::1]:9000", "[fe80::1]:9000"}}) {
    // An empty context will do, since an address returns before any browsing.
    EXPECT_EQ(MUST(DiscoverCastDevice({}, device)), address);
  }
  // The last two values must come back unchanged: too few digits, a sign or a number above 255
  // makes no escape.
  for (const auto& [value, name] : {std::pair{R"(Living\032Room)", "Living Room"},
                                    {R"(Caf\195\169)", "Café"},
                                    {R"(\195x)", "\uFFFDx"},
                                    {R"(a\9)", R"(a\9)"},
                                    {R"(\+12\-61\300)", R"(\+12\-61\300)"}}) {
    EXPECT_EQ(DecodeFriendlyName(value), name);
  }
}

}  // namespace
}  // namespace velmor::mdns

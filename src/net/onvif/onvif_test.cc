/*
 * Checks the SOAP client, the device operations and the discovery helpers against canned XML. An
 * operation test hands a reply to `FakeDevice`, calls an operation on the `Device` that Record()
 * gives, then checks the parsed result and often the request that the server kept. So Answer() has
 * to come before the call, and LastBody() and LastContentType() after it. The discovery tests pass
 * made-up datagrams straight to the reading functions and need no multicast; only the one that
 * tries addresses uses the HTTP server again.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/time_layout.h"
#include "net/http/server_testing.h"
#include "net/onvif/device.h"
#include "net/onvif/discovery.h"
#include "net/onvif/soap.h"
#include "support/expect.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

// Declares only the `s` and `tt` prefixes. The bodies also use `tds` and `trt`, so these tests
// count on a reader that does not insist on a declaration for every prefix.
constexpr std::string_view kEnvelopeStart =
    R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
    R"(xmlns:tt="http://www.onvif.org/ver10/schema"><s:Body>)";

// `body` goes in as raw XML without escaping, so a test can put a response, a fault or several
// elements there.
std::string Reply(std::string_view body) {
  return fmt::format("{}{}</s:Body></s:Envelope>", kEnvelopeStart, body);
}

// A device that answers every request with `reply` and `status`, and keeps what it was sent.
class FakeDevice {
 public:
  // The handler uses the members below, so `server_` is declared last: it is built after them and
  // destroyed before them.
  FakeDevice()
      : server_([this](http::Request& request) -> Result<http::Response> {
          // The server may run the handler on another thread than the test, so every access to the
          // reply and the kept requests takes this lock.
          const std::lock_guard lock(mutex_);
          // When the body cannot be read, TRY leaves before either list grows, so the two lists
          // keep the same length and their last entries belong to the same request.
          bodies_.push_back(TRY(request.ReadBody()));
          content_types_.emplace_back(request.headers.Get("Content-Type"));
          return http::ContentResponse("application/soap+xml", reply_, status_);
        }) {}

  // The reply stays in force for every later request until the next call. A call without a status
  // sets 200 again, whatever the call before it set.
  void Answer(std::string reply, int status = http::kOk) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    status_ = status;
  }
  // Leaves `media_addr` empty, so media operations post to the same address and one fake serves
  // both services.
  Device Record(std::string user = {}, std::string password = {}) const {
    return {.xaddr = server_.Url("/onvif/device_service"), .user = user, .password = password};
  }
  // Needs at least one request to have arrived, since back() of an empty vector is undefined. The
  // same holds for LastContentType().
  std::string LastBody() {
    const std::lock_guard lock(mutex_);
    return bodies_.back();
  }
  std::string LastContentType() {
    const std::lock_guard lock(mutex_);
    return content_types_.back();
  }

 private:
  std::mutex mutex_;
  std::string reply_;
  int status_ = http::kOk;
  std::vector<std::string> bodies_;
  std::vector<std::string> content_types_;
  http::TestServer server_;
};

// Passes the nonce and the time in, so the whole header can be foretold.
TEST(SoapTest, TheSecurityHeaderCarriesAPasswordDigest) {
  const std::string nonce = "0123456789abcdef";
  const Time now = MUST(ParseRfc3339("2024-05-01T13:45:07.9Z"));
  const UsernameToken token = MakeUsernameToken(nonce, now, "pass");
  // The fraction is cut off, not rounded: 07.9 s gives 07. The digest below has to cover this very
  // text, because the device hashes the `created` that it receives.
  EXPECT_EQ(token.created, "2024-05-01T13:45:07Z");
  EXPECT_EQ(token.nonce, EncodeBase64(nonce));
  // The hash runs over the raw nonce, not its Base64 form, then the creation time, then the
  // password.
  EXPECT_EQ(token.digest,
            EncodeBase64(crypto::Digest(crypto::Hash::kSha1, nonce + token.created + "pass")));

  SoapRequest request{.body = "<tds:GetScopes  a='1'>\n  <x>two  blanks</x>\n</tds:GetScopes>",
                      .user = "ad<min",
                      .password = "pass",
                      .offset = 90s};
  // The offset moves the creation time to the device's clock: 13:45:07.9 plus 90 s is 13:46:37.9,
  // sent as 13:46:37. The body's line breaks between tags vanish and its runs of blanks shrink to
  // one, even within text, while the user name is escaped.
  const std::string envelope = BuildEnvelope(request, now, nonce);
  EXPECT_NE(envelope.find("<wsse:Username>ad&lt;min</wsse:Username>"), std::string::npos);
  EXPECT_NE(envelope.find("<wsu:Created>2024-05-01T13:46:37Z</wsu:Created>"), std::string::npos);
  EXPECT_NE(envelope.find("<tds:GetScopes a='1'><x>two blanks</x></tds:GetScopes>"),
            std::string::npos)
      << envelope;
  // The password is still set here, so this shows that a missing user alone is enough to drop the
  // whole header.
  request.user.clear();
  EXPECT_EQ(BuildEnvelope(request, now, nonce).find("s:Header"), std::string::npos);
}

TEST(SoapTest, RequestsGoWithTheirActionAndCredentialsOnlyWithBoth) {
  FakeDevice device;
  device.Answer(Reply("<tds:GetScopesResponse/>"));
  // A response element without scopes is an empty list, not an error. With a user but an empty
  // password the request goes out without credentials.
  EXPECT_TRUE(MUST(device.Record("admin", "").GetScopes({})).empty());
  EXPECT_EQ(device.LastBody().find("Security"), std::string::npos);
  EXPECT_EQ(
      device.LastContentType(),
      R"(application/soap+xml; charset=utf-8; action="http://www.onvif.org/ver10/device/wsdl/GetScopes")");

  ASSERT_OK(device.Record("admin", "secret").GetScopes({}));
  const std::string first = device.LastBody();
  ASSERT_OK(device.Record("admin", "secret").GetScopes({}));
  const Value sent = MUST(xml::Parse(device.LastBody()));
  EXPECT_EQ(xml::TextAt(sent, "Envelope.Header.Security.UsernameToken.Username"), "admin");
  // The nonce's text is looked up under "#text", the key that holds an element's text when the
  // element also has attributes. The user name above is read directly.
  EXPECT_NE(xml::FirstAt(MUST(xml::Parse(first)), "Envelope.Header.Security.UsernameToken.Nonce")
                ->Find("#text")
                ->IfText(),
            nullptr);
  EXPECT_NE(first, device.LastBody());  // A fresh nonce every time.
  EXPECT_EQ(device.LastBody().find("> <"), std::string::npos);
}

// A reply without a body fails with its HTTP status as the text, even when that status is 200. A
// fault gives its reason and its detail joined by ": ", or whichever of the two it has. The reason
// is found with and without a language attribute, which changes the shape of the parsed element.
TEST(SoapTest, EmptyRepliesAndFaultsAreErrors) {
  FakeDevice device;
  const struct {
    std::string reply;
    int status;
    std::string_view error;
  } cases[] = {
      {"", http::kUnauthorized, "401 Unauthorized"},
      {"", http::kOk, "200 OK"},
      {Reply(R"(<s:Fault><s:Reason><s:Text xml:lang="en">Sender not authorized</s:Text></s:Reason>)"
             "<s:Detail><s:Text>bad digest</s:Text></s:Detail></s:Fault>"),
       http::kInternalServerError, "Sender not authorized: bad digest"},
      {Reply("<s:Fault><s:Reason><s:Text>Sender not authorized</s:Text></s:Reason></s:Fault>"),
       http::kInternalServerError, "Sender not authorized"},
      {Reply("<s:Fault><s:Detail><s:Text>only detail</s:Text></s:Detail></s:Fault>"),
       http::kInternalServerError, "only detail"},
      {"<not xml", http::kOk, ""},
  };
  for (const auto& [reply, status, error] : cases) {
    device.Answer(reply, status);
    const Status result = device.Record().SetDiscoveryMode({}, "Discoverable");
    ASSERT_FALSE(result.has_value()) << reply;
    // A case without an expected text only has to fail; the wording of a parse error is left open.
    if (!error.empty()) {
      EXPECT_EQ(result.error().Text(), error);
    }
  }
  // Every case sent the same request, so the last one kept stands for all of them.
  EXPECT_NE(device.LastBody().find(
                "<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode>"),
            std::string::npos);
  // An address that does not parse comes back as an error of the operation; the fake is not
  // involved.
  EXPECT_FALSE(Device{.xaddr = "http://[bad"}.GetScopes({}).has_value());
}

TEST(DeviceTest, ProfilesAndUris) {
  FakeDevice device;
  device.Answer(Reply(R"(<trt:GetProfilesResponse>
      <trt:Profiles token="p1"><tt:Name>main</tt:Name>
        <tt:VideoSourceConfiguration token="vs"><tt:SourceToken>src</tt:SourceToken>
          <tt:Bounds height="1080" width="1920"/></tt:VideoSourceConfiguration>
        <tt:VideoEncoderConfiguration token="ve"><tt:Encoding>H264</tt:Encoding>
          <tt:Quality>4.5</tt:Quality>
          <tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>
          <tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit></tt:RateControl>
        </tt:VideoEncoderConfiguration></trt:Profiles>
      <trt:Profiles token="p2"><tt:Name>sub</tt:Name></trt:Profiles>
    </trt:GetProfilesResponse>)"));
  const std::vector<MediaProfile> profiles = MUST(device.Record().GetProfiles({}));
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].token, "p1");
  // The reply gives the height before the width, yet the text puts the width first.
  EXPECT_EQ(profiles[0].video_source_config.bounds.String(), "1920x1080");
  EXPECT_EQ(profiles[0].video_encoder_config.encoding, "H264");
  // The reply says 4.5. A value that is no whole number reads as 0 here and does not fail the
  // profile.
  EXPECT_EQ(profiles[0].video_encoder_config.quality, 0);
  EXPECT_EQ(profiles[0].video_encoder_config.rate_control.frame_rate_limit, 25);
  // The second profile has no video configurations at all and is still listed.
  EXPECT_EQ(profiles[1].name, "sub");
  EXPECT_TRUE(device.LastContentType().ends_with(R"(ver10/media/wsdl/GetProfiles")"));

  device.Answer(
      Reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://c/s</tt:Uri>"
            "<tt:InvalidAfterConnect>TRUE</tt:InvalidAfterConnect>"
            "<tt:InvalidAfterReboot>1</tt:InvalidAfterReboot>"
            "</trt:MediaUri></trt:GetStreamUriResponse>"));
  const MediaUri uri = MUST(device.Record().GetStreamUri({}, "p 1", "RTSP"));
  EXPECT_EQ(uri.uri, "rtsp://c/s");
  // These flags go by the word "true" in any letter case. The digit 1, sent for the reboot flag,
  // reads as false.
  EXPECT_TRUE(uri.invalid_after_connect);
  EXPECT_FALSE(uri.invalid_after_reboot);
  // The blank in the token "p 1" survives the compacting of the body, which removes blanks between
  // tags but keeps a single one inside text.
  EXPECT_NE(
      device.LastBody().find("<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                             "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
                             "<trt:ProfileToken>p 1</trt:ProfileToken>"),
      std::string::npos);

  device.Answer(Reply("<trt:GetSnapshotUriResponse/>"));
  // Unlike the empty scopes reply, a URI reply without its MediaUri element is an error, as there
  // is nothing to return.
  EXPECT_EQ(ErrorText(device.Record().GetSnapshotUri({}, "p1")), "Path does not exist");
  // A reply that names a fault without the usual attribute is a fault all the same.
  device.Answer(
      Reply("<s:Fault><s:Reason><s:Text>Sender not authorized</s:Text></s:Reason>"
            "</s:Fault>"));
  EXPECT_EQ(ErrorText(device.Record().GetProfiles({})), "Sender not authorized");
}

TEST(DeviceTest, CapabilitiesServicesAndTime) {
  FakeDevice device;
  device.Answer(Reply(R"(<tds:GetCapabilitiesResponse><tds:Capabilities>
      <tt:Device><tt:Network><tt:IPFilter>true</tt:IPFilter>
        <tt:ZeroConfiguration>True</tt:ZeroConfiguration></tt:Network></tt:Device>
      <tt:Events><tt:XAddr>http://x</tt:XAddr><tt:WSPullPointSupport>true</tt:WSPullPointSupport>
        <tt:WSSubscriptionPolicySupport>false</tt:WSSubscriptionPolicySupport></tt:Events>
      <tt:Media><tt:XAddr>http://m</tt:XAddr><tt:StreamingCapabilities>
        <tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities></tt:Media>
    </tds:Capabilities></tds:GetCapabilitiesResponse>)"));
  const DeviceCapabilities all = MUST(device.Record().GetCapabilities({}));
  EXPECT_TRUE(all.network.ip_filter);
  EXPECT_TRUE(all.network.zero_config);
  // The map takes the flags, drops the "WS" in front of their names and leaves out XAddr, which is
  // no flag.
  EXPECT_EQ(all.events, (std::map<std::string, bool>{{"PullPointSupport", true},
                                                     {"SubscriptionPolicySupport", false}}));
  // Underscores in the element name become blanks in the key.
  EXPECT_EQ(all.streaming, (std::map<std::string, bool>{{"RTP RTSP TCP", true}}));
  // The reply that GetCapabilities() has just read lacks an element that this operation needs, so
  // the same text fails here.
  EXPECT_EQ(ErrorText(device.Record().GetCCapabilities({}, 0)), "Path does not exist");

  device.Answer(Reply(R"(<trt:GetServiceCapabilitiesResponse><trt:Capabilities SnapshotUri="true">
      <trt:ProfileCapabilities MaximumNumberOfProfiles="8"/></trt:Capabilities>
    </trt:GetServiceCapabilitiesResponse>)"));
  const MediaServiceCapabilities media = MUST(device.Record().GetMediaServiceCapabilities({}));
  EXPECT_TRUE(media.snapshot_uri);
  // The reply does not mention rotation; an absent attribute counts as false.
  EXPECT_FALSE(media.rotation);
  EXPECT_EQ(media.profile_capabilities.maximum_number_of_profiles, 8);
  // The printed form marks attributes with a leading "-" and shows the flag as text.
  EXPECT_NE(media.String().find("\"-SnapshotUri\": \"true\""), std::string::npos) << media.String();
  device.Answer(Reply(R"(<trt:GetServiceCapabilitiesResponse><trt:Capabilities SnapshotUri="1"/>
    </trt:GetServiceCapabilitiesResponse>)"));
  // This reply writes the flag as "1" and has no ProfileCapabilities element. The operation then
  // fails as a whole and does not fall back to defaults.
  EXPECT_FALSE(device.Record().GetMediaServiceCapabilities({}).has_value());

  device.Answer(Reply(R"(<tds:GetServicesResponse>
      <tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>
        <tds:XAddr>http://m/media</tds:XAddr><tds:Version><tt:Major>2</tt:Major>
        <tt:Minor>60</tt:Minor></tds:Version></tds:Service></tds:GetServicesResponse>)"));
  const std::vector<Service> services = MUST(device.Record().GetServices({}));
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].xaddr, "http://m/media");
  EXPECT_EQ(services[0].version.minor, 60);

  device.Answer(Reply(R"(<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>
      <tt:DateTimeType>NTP</tt:DateTimeType><tt:TimeZone><tt:TZ>UTC</tt:TZ></tt:TimeZone>
      <tt:UTCDateTime><tt:Date><tt:Year>2024</tt:Year><tt:Month>5</tt:Month><tt:Day>1</tt:Day>
      </tt:Date><tt:Time><tt:Hour>13</tt:Hour><tt:Minute>45</tt:Minute><tt:Second>7</tt:Second>
      </tt:Time></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>)"));
  const SystemDateTime time = MUST(device.Record().GetSystemDateAndTime({}));
  EXPECT_EQ(time.time_zone.tz, "UTC");
  EXPECT_EQ(time.utc_date_time.ToTime(), MUST(ParseRfc3339("2024-05-01T13:45:07Z")));
  // A date that the reply leaves out has the year 0. IsXaddrReachable() relies on this for the UTC
  // date: a year of 0 or less makes it use the local clock.
  EXPECT_EQ(time.local_date_time.date.year, 0);

  device.Answer(Reply("<tds:GetDiscoveryModeResponse/>"));
  EXPECT_EQ(MUST(device.Record().GetDiscoveryMode({})), "");
}

constexpr std::string_view kMessageId = "urn:uuid:0a1b2c3d-0000-4000-8000-000000000001";

// `match` is raw XML inside ProbeMatches, so it may hold one match, several or an empty one.
// `relates_to` decides whether the reply belongs to the probe.
std::string ProbeReply(std::string_view relates_to, std::string_view match) {
  return fmt::format(
      R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" )"
      R"(xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing" )"
      R"(xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"><s:Header>)"
      R"(<a:RelatesTo>{}</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>{}</d:ProbeMatches>)"
      R"(</s:Body></s:Envelope>)",
      relates_to, match);
}

TEST(DiscoveryTest, TheProbeAsksForVideoTransmitters) {
  const Value probe = MUST(xml::Parse(BuildProbe(kMessageId)));
  EXPECT_EQ(xml::TextAt(probe, "Envelope.Header.MessageID"), kMessageId);
  // The To element carries a mustUnderstand attribute, so its text sits under "#text"; MessageID
  // has no attribute and is read directly.
  EXPECT_EQ(xml::TextAt(probe, "Envelope.Header.To.#text"),
            "urn:schemas-xmlsoap-org:ws:2005:04:discovery");
  // Paths name elements without their prefix, but the prefix inside a text stays, so the envelope
  // has to declare `dn` for the type to mean anything.
  EXPECT_EQ(xml::TextAt(probe, "Envelope.Body.Probe.Types"), "dn:NetworkVideoTransmitter");
  EXPECT_EQ(BuildProbe(kMessageId).find("> <"), std::string::npos);
}

TEST(DiscoveryTest, RepliesAreReadOnlyWhenTheyAnswerTheProbe) {
  const std::string match =
      "<d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:cam-1</a:Address>"
      "</a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
      "<d:Scopes>onvif://www.onvif.org/location/x onvif://www.onvif.org/name/Front_Door</d:Scopes>"
      "<d:XAddrs>http://10.0.0.9/onvif/device_service http://10.0.0.8/x</d:XAddrs>"
      "</d:ProbeMatch><d:ProbeMatch><d:XAddrs>http://second</d:XAddrs></d:ProbeMatch>";
  // The reply holds two matches and only the first is read. Its id loses "urn:uuid:", its name
  // comes from the second scope with "_" turned into a blank, and the first of its two addresses
  // is taken.
  const ProbeMatch read = MUST(ReadDiscoveryResponse(ProbeReply(kMessageId, match), kMessageId));
  const Device device = DeviceFromProbeMatch(read);
  EXPECT_EQ(device.id, "cam-1");
  EXPECT_EQ(device.name, "Front Door");
  EXPECT_EQ(device.xaddr, "http://10.0.0.9/onvif/device_service");

  EXPECT_TRUE(ReadDiscoveryResponse(ProbeReply("urn:uuid:other", match), kMessageId)
                  .Is(kErrWrongDiscoveryResponse));
  // The reply answers the right probe, but its match names no address, and a device without one
  // cannot be asked.
  EXPECT_FALSE(ReadDiscoveryResponse(ProbeReply(kMessageId, "<d:ProbeMatch/>"), kMessageId));
  // The first 100 characters end inside the start tag of the root, so parsing fails before the
  // message identifier is compared.
  EXPECT_FALSE(ReadDiscoveryResponse(ProbeReply(kMessageId, match).substr(0, 100), kMessageId));

  // A scope that is just the prefix still matches: substr() at the full length gives an empty text
  // and does not throw.
  EXPECT_EQ(DeviceFromProbeMatch({.scopes = "onvif://www.onvif.org/name/", .xaddrs = "x"}).name,
            "");
  EXPECT_EQ(DeviceFromProbeMatch({.xaddrs = "x", .endpoint_reference_address = "plain"}).id,
            "plain");
}

// Any host may reply, naming any address: the hub's own, or a text in another device id's form.
TEST(DiscoveryTest, TheRuleOfAddressesRefusesTheHubsOwnAndNamesThatAreNoAddress) {
  const AddressRule rule = RefuseOwnAndNamedAddresses({*net::IpAddress::Parse("192.168.1.2")});
  // Without a `kept` text KeepAddresses() has to fail. In the second case the loopback address
  // goes, the double blank yields an empty piece that is skipped, and the two addresses left are
  // joined by one blank. The port plays no part: the own address is refused at 8443 too. Host
  // names are refused unresolved, even one that looks like hexadecimal numbers.
  const struct {
    std::string_view xaddrs;
    std::optional<std::string_view> kept;
  } cases[] = {
      {"http://192.168.1.20/onvif/device_service", "http://192.168.1.20/onvif/device_service"},
      {"http://127.0.0.1:29442/internal/x http://192.168.1.20:80/a  http://[2001:db8::1]/b",
       "http://192.168.1.20:80/a http://[2001:db8::1]/b"},
      {"http://127.0.0.1:29442/internal/settings http://[::1]/x", std::nullopt},
      {"http://192.168.1.2:8443/api/x", std::nullopt},
      {"http://046D.0825./onvif/device_service", std::nullopt},
      {"http://camera.local/onvif http://0.0.0.0/x http://239.255.255.250/x", std::nullopt},
      {"http://%zz/x", std::nullopt},
  };
  for (const auto& [xaddrs, kept] : cases) {
    // Both sides become optional strings, so a refusal and a wrong list of addresses show up in
    // the same comparison.
    const Result<ProbeMatch> match = KeepAddresses({.xaddrs = std::string(xaddrs)}, rule);
    EXPECT_EQ(match ? std::optional<std::string>(match->xaddrs) : std::nullopt,
              kept ? std::optional<std::string>(*kept) : std::nullopt)
        << xaddrs;
  }
}

TEST(DiscoveryTest, TheFirstAddressThatAnswersIsTaken) {
  FakeDevice device;
  // Taken in UTC because the reply fills the UTCDateTime element.
  const Time ahead = Time::Now().Utc() + 2min;
  // The layouts are written as parts of a reference time: "2006" stands for the year, "1" for the
  // month, "2" for the day, "15" for the hour, "4" for the minute and "5" for the second.
  const auto part = [&](std::string_view layout) { return FormatTime(ahead, layout); };
  device.Answer(Reply(fmt::format(
      "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Date>"
      "<tt:Year>{}</tt:Year><tt:Month>{}</tt:Month><tt:Day>{}</tt:Day></tt:Date><tt:Time>"
      "<tt:Hour>{}</tt:Hour><tt:Minute>{}</tt:Minute><tt:Second>{}</tt:Second></tt:Time>"
      "</tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>",
      part("2006"), part("1"), part("2"), part("15"), part("4"), part("5"))));
  // Nothing is expected to listen on port 1. This address comes first, so the test passes only if
  // the search goes on after a failed try.
  const std::string dead = "http://127.0.0.1:1/onvif/device_service";
  // No address rule applies at this level, which is why loopback addresses can be tried here.
  const Device found =
      CreateDeviceFromProbeMatch({}, {.xaddrs = dead + " " + device.Record().xaddr});
  EXPECT_TRUE(found.reachable);
  EXPECT_EQ(found.xaddr, device.Record().xaddr);
  // The reply has whole seconds and was made before the tries, so the offset falls short of 120 s
  // by the lost fraction and the time gone by. With 0.9 s cut off and 3 s spent it would be 116.1
  // s; the bounds leave room for a slow run.
  EXPECT_GT(found.offset, 110s);
  EXPECT_LT(found.offset, 130s);

  const Device lost = CreateDeviceFromProbeMatch({}, {.xaddrs = dead});
  EXPECT_FALSE(lost.reachable);
  // A device that did not answer keeps its first address and an offset of zero, so it can still be
  // listed.
  EXPECT_EQ(lost.xaddr, dead);
  EXPECT_EQ(lost.offset, 0s);

  device.Answer(
      Reply("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime/>"
            "</tds:GetSystemDateAndTimeResponse>"));
  // The reply has the outer element but no date. The device did answer, so it counts as reachable,
  // and its time is taken from the local clock.
  const Reachability no_year = IsXaddrReachable({}, device.Record().xaddr);
  EXPECT_TRUE(no_year.reachable);
  EXPECT_LT(Time::Now() - no_year.device_time, 5s);
}

}  // namespace
}  // namespace velmor::onvif

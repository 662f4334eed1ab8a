#include "services/admin/openapi/public_api_document.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/yaml.h"

namespace velmor::admin {
namespace {

using testing::HasSubstr;

// Keys out of order, a comment and a second server, which must keep its own default.
constexpr std::string_view kDocument = R"(# kept only when no host is given
openapi: 3.0.3
servers:
  - url: https://{host}/public/v1
    variables:
      host:
        default: localhost
  - url: https://{host}/other
    variables:
      host:
        default: elsewhere
info:
  version: 1.2.0
)";

TEST(PublicApiDocumentTest, WithoutHostTheTextGoesOutUnchanged) {
  EXPECT_EQ(MUST(ApiSpecWithHost(kDocument, "")), kDocument);
  const std::string carried = MUST(VelmorApiSpecYaml(""));
  EXPECT_THAT(carried, HasSubstr("openapi: 3.0.3"));
}

TEST(PublicApiDocumentTest, HostBecomesTheFirstServersDefaultInSortedDocument) {
  const std::string written = MUST(ApiSpecWithHost(kDocument, "hub.example:8443"));
  const Value tree = MUST(yaml::Parse(written));
  EXPECT_EQ(tree["servers"].At(0)["variables"]["host"]["default"], Value("hub.example:8443"));
  EXPECT_EQ(tree["servers"].At(1)["variables"]["host"]["default"], Value("elsewhere"));
  EXPECT_EQ(tree["openapi"], Value("3.0.3"));
  EXPECT_EQ(tree["info"]["version"], Value("1.2.0"));
  EXPECT_LT(written.find("info:"), written.find("openapi:"));
  EXPECT_LT(written.find("openapi:"), written.find("servers:"));
  EXPECT_THAT(written, testing::Not(HasSubstr("# kept")));

  const Value carried = MUST(yaml::Parse(MUST(VelmorApiSpecYaml("10.0.0.5"))));
  EXPECT_EQ(carried["servers"].At(0)["variables"]["host"]["default"], Value("10.0.0.5"));
  EXPECT_EQ(carried["components"]["schemas"].Members().size(), 49u);
}

TEST(PublicApiDocumentTest, TheHostStandsAsTheWholeDocumentWrittenAnewWouldHoldIt) {
  for (const std::string_view host :
       {"hub.example:8443", "10.0.0.5", "[::1]:8443", "true", "123"}) {
    Value tree = MUST(yaml::Parse(kDocument));
    tree.MutableObject()["servers"]
        .MutableList()[0]
        .MutableObject()["variables"]
        .MutableObject()["host"]
        .Set("default", host);
    EXPECT_EQ(MUST(ApiSpecWithHost(kDocument, host)), MUST(yaml::Encode(tree))) << host;
  }
}

TEST(PublicApiDocumentTest, RefusesEmptyAndBrokenDocuments) {
  const struct {
    std::string_view document, host, error;
  } cases[] = {
      {"", "", "empty velmor api spec"},
      {"", "hub", "empty velmor api spec"},
      {"a: [", "", "invalid component spec"},
      {"openapi: 3.0.3\n", "hub", "invalid component spec"},
      {"servers: []\n", "hub", "invalid component spec"},
  };
  for (const auto& [document, host, error] : cases) {
    const Result<std::string> result = ApiSpecWithHost(document, host);
    ASSERT_FALSE(result) << document;
    EXPECT_THAT(result.error().Text(), HasSubstr(error)) << document;
  }
}

}  // namespace
}  // namespace velmor::admin

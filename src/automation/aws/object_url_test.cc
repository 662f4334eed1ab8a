/*
 * Checks parsing and formatting of S3 URLs by exact results and exact error texts. The parsing
 * cases lean on URLs that fit more than one shape, where the order of shapes or formats decides
 * the outcome.
 */
#include "automation/aws/object_url.h"

#include "support/expect.h"

namespace velmor::aws {
namespace {

TEST(S3UrlTest, ParsesEveryShape) {
  // Each URL names bucket "b" and key "k/x", so just the region varies. The slash in the key shows
  // that the bucket ends at the first one.
  const std::pair<std::string_view, std::string> cases[] = {
      {"s3://b/k/x", ""},
      {"s3://s3.amazonaws.com/b/k/x", ""},
      {"https://b.s3.amazonaws.com/k/x", ""},
      {"https://s3.eu-west-1.amazonaws.com/b/k/x", "eu-west-1"},
      {"s3://s3-r.amazonaws.com/b/k/x", "r"},
      {"https://b.s3.r.amazonaws.com/k/x", "r"},
      {"https://b.s3-r.amazonaws.com/k/x", "r"},
  };
  for (const auto& [url, region] : cases) {
    EXPECT_EQ(MUST(ParseS3Url(url)), (S3Object{"b", "k/x", region})) << url;
  }
  // In turn: no key, a blank key, and an https URL without an S3 host, which the global shape does
  // not take.
  for (const std::string_view url : {"s3://b/", "s3://b/ ", "https://b/k"}) {
    EXPECT_EQ(ErrorText(ParseS3Url(url)), "S3 URL does not match any format") << url;
  }
  EXPECT_EQ(ErrorText(ParseS3Url("s3://b/%zz")), "invalid URL: s3://b/%zz");
}

TEST(S3UrlTest, TriesOnlyTheGivenFormats) {
  const auto parse = [](std::vector<std::string_view> formats) {
    return ParseS3Url("s3://s3.amazonaws.com/b/k", formats);
  };
  EXPECT_EQ(MUST(parse({"unknown", "https-legacy-path"})).bucket, "b");
  // The caller's order beats the table's: the global format comes first and takes the host for the
  // bucket.
  EXPECT_EQ(MUST(parse({"s3-global-path", "s3-legacy-path"})).bucket, "s3.amazonaws.com");
  // The first name is unknown, and the URL has no region for the second.
  EXPECT_EQ(ErrorText(parse({"https-global-path", "s3-region-path"})),
            "S3 URL does not match specified format");
}

TEST(S3UrlTest, WritesThePathFormats) {
  const S3Object object{"b", "k x", "r"};
  EXPECT_EQ(MUST(FormatS3Url(object)), "s3://b/k x");
  EXPECT_EQ(MUST(FormatS3Url(object, "s3-legacy-path")), "s3://s3.amazonaws.com/b/k x");
  EXPECT_EQ(MUST(FormatS3Url(object, "https-region-path")), "https://s3.r.amazonaws.com/b/k x");
  EXPECT_EQ(ErrorText(FormatS3Url({"b", "k", ""}, "s3-region-path")),
            "region is required for region path format");
  EXPECT_EQ(ErrorText(FormatS3Url({"b", " ", ""}, "s3-legacy-path")), "invalid S3 key:  ");
  EXPECT_EQ(ErrorText(FormatS3Url(object, "https-region-virtual-host")),
            "unsupported S3 URL format: https-region-virtual-host");
}

}  // namespace
}  // namespace velmor::aws

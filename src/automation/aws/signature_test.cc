#include "automation/aws/signature.h"

#include "base/time_layout.h"
#include "support/expect.h"

namespace velmor::aws {
namespace {

const Credentials kExample{.access_key_id = "AKIDEXAMPLE",
                           .secret_access_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};

// The published examples of the signature's documentation.
TEST(SignatureTest, MatchesThePublishedExamples) {
  web::Request vanilla{.url = "https://example.amazonaws.com/"};
  ASSERT_OK(Sign(vanilla, kExample, {.name = "service", .region = "us-east-1"}, PayloadHash(""),
                 MUST(ParseRfc3339("2015-08-30T12:36:00Z"))));
  EXPECT_EQ(vanilla.GetHeader("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");

  web::Request object{.url = "https://examplebucket.s3.amazonaws.com/test.txt"};
  object.SetHeader("Range", "bytes=0-9");
  object.SetHeader("User-Agent", "not signed");
  ASSERT_OK(Sign(object,
                 {.access_key_id = "AKIAIOSFODNN7EXAMPLE",
                  .secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"},
                 {.name = "s3", .region = "us-east-1"}, PayloadHash(""),
                 MUST(ParseRfc3339("2013-05-24T00:00:00Z"))));
  EXPECT_EQ(object.GetHeader("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(object.GetHeader("X-Amz-Content-Sha256"), PayloadHash(""));
}

TEST(SignatureTest, EscapesWhatTheServicesExpect) {
  EXPECT_EQ(EscapePathForSigning("a b/ü/../x~"), "a%20b/%C3%BC/../x~");
  EXPECT_EQ(EncodeQueryForSigning({{"uploadId", "a+b/c"}, {"uploads", ""}}),
            "uploadId=a%2Bb%2Fc&uploads=");
}

}  // namespace
}  // namespace velmor::aws

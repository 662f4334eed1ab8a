#include "net/http/client/form_body.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

Result<std::string> ReadBody(const RequestBody& body) {
  std::unique_ptr<Reader> reader = TRY(body.Open());
  return ReadAll(*reader);
}

// A pipe or a device where a file to send is expected neither holds the sender, waiting for a
// writer, nor sends what it gives without end.
TEST(FormBodyTest, SendsOnlyRegularFiles) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string pipe = folder.Path("pipe.csv");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {pipe, std::string("/dev/zero")}) {
    FormBody form;
    const Status added = form.AddFile("file", {.path = path});
    EXPECT_TRUE(!added && added.error().Is(kErrNotRegularFile)) << path;
  }

  // A file that becomes a pipe after it was added.
  const std::string file = folder.Path("a.csv");
  ASSERT_OK(WriteFile(file, "1\n"));
  FormBody form;
  ASSERT_OK(form.AddFile("file", {.path = file, .content_type = "text/csv"}));
  const RequestBody body = MUST(form.Finish());
  const std::string sent = MUST(ReadBody(body));
  EXPECT_NE(sent.find("\r\n\r\n1\n\r\n"), std::string::npos) << sent;
  ASSERT_OK(Remove(file));
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const Result<std::string> swapped = ReadBody(body);
  EXPECT_TRUE(!swapped && swapped.error().Is(kErrNotRegularFile));
}

}  // namespace
}  // namespace velmor::http

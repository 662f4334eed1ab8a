#include "net/http/multipart.h"

#include "net/http/form.h"
#include "net/http/server_testing.h"
#include "support/expect.h"

namespace velmor::http {
namespace {

// Gives its text in pieces of one size, so that boundaries are cut in every place.
class PieceReader : public Reader {
 public:
  PieceReader(std::string text, size_t size) : source_(std::move(text)), size_(size) {}

  Result<size_t> Read(std::span<char> buffer) override {
    return source_.Read(buffer.first(std::min(size_, buffer.size())));
  }

 private:
  StringReader source_;
  size_t size_;
};

// "name/file name=content;" for each part.
Result<std::string> Summarize(std::string body, size_t piece_size) {
  PieceReader source(std::move(body), piece_size);
  MultipartReader parts(source, "B");
  std::string summary;
  while (const std::optional<PartHead> head = TRY(parts.NextPart())) {
    summary += head->name + "/" + head->file_name + "=" + TRY(ReadAll(parts)) + ";";
  }
  return summary;
}

TEST(MultipartTest, ReadsPartsHoweverTheyArrive) {
  const std::pair<std::string, std::string> cases[] = {
      {"--B--", ""},
      {"preamble\r\n--B \r\nContent-Disposition: form-data;\r\n name=a; filename=\"../x\"\r\n\r\n"
       "1\r\n--Bx\r\n--B-\r\r\n--B\r\n\r\n\r\n--B--\r\nepilogue",
       "a/x=1\r\n--Bx\r\n--B-\r;/=;"},
      {"--B\nContent-Disposition: form-data; name=a\n\n1\n--B\n\n--B--\n", "a/=1;/=;"},
  };
  for (size_t piece_size = 1; piece_size < 20; ++piece_size) {
    for (const auto& [body, summary] : cases) EXPECT_EQ(MUST(Summarize(body, piece_size)), summary);
    for (const char* cut :
         {"", "--B\r\n", "--B\r\nA: b", "--B\r\n\r\ndata", "--B\r\n\r\n1\r\n--B"}) {
      EXPECT_TRUE(Summarize(cut, piece_size).Is(kErrUnexpectedEnd)) << cut;
    }
  }
}

TEST(MultipartTest, WritesPartsWithSortedHeaders) {
  StringWriter output;
  MultipartWriter parts(output, "B");
  ASSERT_OK(parts.BeginFile("f", "a\"\r\n.png", "image/png"));
  ASSERT_OK(parts.Write("1"));
  ASSERT_OK(parts.BeginPart({{"Z", "1"}, {"A", "2"}}));
  ASSERT_OK(parts.Finish());

  EXPECT_EQ(output.Text(),
            "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\\\"  .png\"\r\n"
            "Content-Type: image/png\r\n\r\n1\r\n--B\r\nA: 2\r\nZ: 1\r\n\r\n\r\n--B--\r\n");
  EXPECT_EQ(MultipartWriter::NewBoundary().size(), 60);
}

Result<Form> Submit(std::string content_type, std::string body, size_t memory_limit) {
  Result<Form> form;
  const Handler handler = [&](Request& request) {
    form = ReadMultipartForm(request, memory_limit);
    return EmptyResponse();
  };
  Call(handler, {.body = std::move(body), .headers = {{"Content-Type", std::move(content_type)}}});
  return form;
}

TEST(FormTest, SpoolsTheFilesThatExceedTheMemoryLimit) {
  const std::string content(100'000, 'x');
  StringWriter body;
  MultipartWriter parts(body);
  for (const char* name : {"first", "second"}) {
    ASSERT_OK(parts.BeginFile(name, "a.bin", ""));
    ASSERT_OK(parts.Write(content));
  }
  ASSERT_OK(parts.BeginField("note"));
  ASSERT_OK(parts.Write("hello"));
  ASSERT_OK(parts.Finish());

  const Form form = MUST(Submit(parts.ContentType(), body.Text(), 150'000));
  EXPECT_EQ(form.values.Get("note"), "hello");
  EXPECT_TRUE(MUST(form.GetFile("first"))->InMemory());
  EXPECT_FALSE(MUST(form.GetFile("second"))->InMemory());
  for (const FormFile& file : form.files) {
    EXPECT_EQ(file.Size(), content.size());
    EXPECT_TRUE(MUST(file.ReadAll()) == content);
  }
  EXPECT_TRUE(form.GetFile("note").Is(kErrMissingFile));
  EXPECT_TRUE(Submit("application/json", body.Text(), 0).Is(kErrNotMultipart));
}

TEST(FormTest, TheQueryWinsOverTheFormsValues) {
  StringWriter body;
  MultipartWriter parts(body);
  for (const char* name : {"fileName", "mimeType"}) {
    ASSERT_OK(parts.BeginField(name));
    ASSERT_OK(parts.Write("from the form"));
  }
  ASSERT_OK(parts.Finish());
  std::string file_name, mime_type;
  const Handler handler = [&](Request& request) {
    const Form form = MUST(ReadMultipartForm(request, 1024));
    file_name = FormValue(request, form, "fileName");
    mime_type = FormValue(request, form, "mimeType");
    return EmptyResponse();
  };
  Call(handler, {.target = "/?fileName=from+the+query",
                 .body = body.Take(),
                 .headers = {{"Content-Type", parts.ContentType()}}});
  EXPECT_EQ(file_name, "from the query");
  EXPECT_EQ(mime_type, "from the form");
}

TEST(FormTest, RefusesEndlessParts) {
  std::string body;
  for (int count = 0; count <= 1000; ++count) body += "--B\r\n\r\n\r\n";
  EXPECT_TRUE(Submit("multipart/form-data; boundary=B", body + "--B--", 0).Is(kErrTooLarge));
}

}  // namespace
}  // namespace velmor::http

// What the multipart reader makes of any body, and what the server's form reader makes of it when
// it arrives in pieces of a size that the input chooses: values and files that read back whole.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/http/form.h"
#include "net/http/multipart.h"

namespace velmor::http {
namespace {

// A request body that arrives in pieces of one size, as from a slow client.
class PieceSource final : public RequestSource {
 public:
  PieceSource(std::string body, size_t piece_size)
      : body_(std::move(body)), piece_size_(piece_size) {}

  Result<size_t> Read(std::span<char> buffer) override {
    return body_.Read(buffer.first(std::min(piece_size_, buffer.size())));
  }
  const Context& GetContext() override { return context_; }
  void AbandonBody() override {}

 private:
  Context context_;
  StringReader body_;
  size_t piece_size_;
};

// Small, so that files also go to temporary files.
constexpr size_t kFormMemoryLimit = 64;

void ReadParts(std::string_view bytes) {
  StringReader body{std::string(bytes)};
  MultipartReader reader(body, "b");
  while (true) {
    const Result<std::optional<PartHead>> part = reader.NextPart();
    if (!part || !*part) break;
    char buffer[64];
    Result<size_t> count;
    while ((count = reader.Read(buffer)) && *count > 0) continue;
    if (!count) break;
  }
}

// The first byte chooses the size of the pieces.
void ReadForm(std::string_view bytes) {
  if (bytes.empty()) return;
  const size_t piece_size = static_cast<uint8_t>(bytes.front()) % 32 + 1;
  bytes.remove_prefix(1);
  PieceSource source(std::string(bytes), piece_size);
  Result<Request> request = Request::Make(
      "POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=b"}}, source);
  if (!request) std::abort();

  const Result<Form> form = ReadMultipartForm(*request, kFormMemoryLimit);
  if (!form) return;
  for (const FormFile& file : form->files) {
    const Result<std::string> content = file.ReadAll();
    if (!content || content->size() != file.Size()) std::abort();
  }
}

}  // namespace
}  // namespace velmor::http

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velmor::http::ReadParts(bytes);
  velmor::http::ReadForm(bytes);
  return 0;
}

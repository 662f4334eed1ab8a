// Multipart bodies (RFC 2046 and RFC 7578), read and written as streams.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/io.h"
#include "net/http/headers.h"

namespace velmor::http {

inline constexpr ErrorKind kErrNotMultipart{"request Content-Type isn't multipart/form-data"};

// The boundary of a "multipart/..." content type. Fails with kErrNotMultipart for another type.
Result<std::string> MultipartBoundary(std::string_view content_type);

struct PartHead {
  Headers headers;
  // From a "form-data" disposition. Of the file name only the last path element is kept.
  std::string name;
  std::string file_name;
};

// Reads one part after another. `source` must outlive it.
class MultipartReader : public Reader {
 public:
  MultipartReader(Reader& source, std::string_view boundary);

  // Passes over the rest of the present part, and gives the head of the next, or nothing after the
  // last. Fails with kErrUnexpectedEnd when the body ends before its closing boundary.
  Result<std::optional<PartHead>> NextPart();

  // Reads the content of the present part.
  Result<size_t> Read(std::span<char> buffer) override;

 private:
  Result<std::string_view> PeekContent();
  void SkipContent(size_t count);
  Result<PartHead> ReadHead();

  BufferedReader input_;
  std::string delimiter_;  // A line feed, two hyphens and the boundary.
  size_t known_content_ = 0;
  bool at_start_ = true;  // No content has been read, so a boundary needs no line break before it.
  bool finished_ = false;
};

// Writes one part after another. `output` must outlive it.
class MultipartWriter : public Writer {
 public:
  // 60 random hexadecimal digits.
  static std::string NewBoundary();

  explicit MultipartWriter(Writer& output, std::string boundary = NewBoundary());

  const std::string& Boundary() const { return boundary_; }

  // "multipart/form-data; boundary=...", or the same for another subtype.
  std::string ContentType(std::string_view subtype = "form-data") const;

  // Each begins a part, whose content is what is written next. Headers are written sorted by name;
  // an empty `content_type` is left out.
  Status BeginPart(const Headers& headers);
  Status BeginField(std::string_view name, std::string_view content_type = {});
  Status BeginFile(std::string_view name, std::string_view file_name,
                   std::string_view content_type);

  Status Write(std::string_view data) override { return output_.Write(data); }

  // Writes the closing boundary.
  Status Finish();

 private:
  std::string NextDelimiter();

  Writer& output_;
  std::string boundary_;
  bool has_parts_ = false;
};

}  // namespace velmor::http

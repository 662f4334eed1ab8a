// A "multipart/form-data" request body whose files stay on disk until they are sent.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/client/request_body.h"
#include "net/http/multipart.h"

namespace velmor::http {

struct FormFile {
  std::string path;
  std::string file_name;     // The name that the server is told; by default the file's own.
  std::string content_type;  // By default that of the file's extension.
};

// Adding fails for a name or a type that holds a line break.
class FormBody {
 public:
  FormBody() = default;
  FormBody(const FormBody&) = delete;
  FormBody& operator=(const FormBody&) = delete;

  Status AddField(std::string_view name, std::string_view value);

  // Takes the file's size now. If that changes before it is sent, the request fails. Only a
  // regular file is sent: a pipe, a socket or a device, added or put in the file's place later,
  // fails with kErrNotRegularFile, without waiting for a writer.
  Status AddFile(std::string_view name, const FormFile& file);

  std::string ContentType() const { return parts_.ContentType(); }

  // Ends the form. The body has a known length, and can be sent any number of times.
  Result<RequestBody> Finish();

 private:
  // Prepared bytes, and the file that follows them, if any does.
  struct Segment {
    std::string bytes;
    std::string path;
  };
  class SegmentReader;

  void EndSegment(std::string path);

  StringWriter pending_;
  MultipartWriter parts_{pending_};
  std::vector<Segment> segments_;
  uint64_t length_ = 0;
};

}  // namespace velmor::http

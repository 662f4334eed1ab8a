#include "net/http/multipart.h"

#include <algorithm>
#include <vector>

#include "base/encoding.h"
#include "base/path.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http/media_type.h"

namespace velmor::http {
namespace {

constexpr size_t kReadChunkSize = 64 * 1024;
constexpr size_t kMaxHeadSize = 16 * 1024;
constexpr size_t kMaxBoundarySize = 256;
constexpr size_t kBoundaryBytes = 30;
constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kClosingMark = "--";

// Whether what follows a boundary's text makes it a boundary, and not the start of a longer word.
bool EndsBoundary(std::string_view following) {
  return following.starts_with(kClosingMark) ||
         (!following.empty() && Contains(kWhiteSpace, following.front()));
}

Status BeginFormPart(MultipartWriter& writer, std::string_view parameters,
                     std::string_view content_type) {
  Headers headers;
  headers.Add("Content-Disposition", fmt::format("form-data; {}", parameters));
  if (!content_type.empty()) headers.Add("Content-Type", content_type);
  return writer.BeginPart(headers);
}

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  const Result<MediaType> type = MediaType::Parse(content_type);
  if (!type || !type->type.starts_with("multipart/")) return kErrNotMultipart;
  std::string boundary = type->Parameter("boundary");
  if (boundary.empty()) return Error("no multipart boundary param in Content-Type");
  if (boundary.size() > kMaxBoundarySize) return Error("multipart: boundary too long");
  return boundary;
}

MultipartReader::MultipartReader(Reader& source, std::string_view boundary)
    : input_(source, kReadChunkSize), delimiter_(fmt::format("\n--{}", boundary)) {}

// Gives the buffered bytes that are certain to be content; none when a boundary comes next.
Result<std::string_view> MultipartReader::PeekContent() {
  if (finished_) return std::string_view();
  if (known_content_ > 0) return TRY(input_.Peek(known_content_)).substr(0, known_content_);

  // With a CR before it and the two bytes that tell whether it is one.
  const size_t whole_delimiter = 1 + delimiter_.size() + kClosingMark.size();
  const std::string_view data = TRY(input_.Peek(whole_delimiter));
  const std::string_view boundary = std::string_view(delimiter_).substr(1);
  if (at_start_ && data.starts_with(boundary) && EndsBoundary(data.substr(boundary.size()))) {
    return std::string_view();
  }

  size_t at = data.find(delimiter_);
  while (at != std::string_view::npos && !EndsBoundary(data.substr(at + delimiter_.size()))) {
    at = data.find(delimiter_, at + 1);
  }
  if (at != std::string_view::npos) {
    known_content_ = TrimSuffix(data.substr(0, at), "\r").size();
  } else if (data.size() >= whole_delimiter) {
    known_content_ = data.size() - (whole_delimiter - 1);
  } else {
    return kErrUnexpectedEnd;
  }
  return data.substr(0, known_content_);
}

void MultipartReader::SkipContent(size_t count) {
  input_.Skip(count);
  known_content_ -= count;
  if (count > 0) at_start_ = false;
}

Result<size_t> MultipartReader::Read(std::span<char> buffer) {
  const size_t count = TRY(PeekContent()).copy(buffer.data(), buffer.size());
  SkipContent(count);
  return count;
}

Result<std::optional<PartHead>> MultipartReader::NextPart() {
  while (const size_t count = TRY(PeekContent(), "multipart").size()) SkipContent(count);
  if (finished_) return std::nullopt;

  const std::string_view data = TRY(input_.Peek());
  input_.Skip(data.find('-') + delimiter_.size() - 1);
  finished_ = TRY(input_.Peek()).starts_with(kClosingMark);
  if (finished_) return std::nullopt;

  const std::string padding = TRY(input_.ReadLine(kMaxHeadSize), "multipart");
  if (!Trim(padding, kWhiteSpace).empty()) return Error("multipart: malformed boundary line");
  at_start_ = true;
  return TRY(ReadHead(), "multipart");
}

Result<PartHead> MultipartReader::ReadHead() {
  std::vector<std::string> lines;
  for (size_t room = kMaxHeadSize;;) {
    const std::string line = TRY(input_.ReadLine(room));
    if (!line.ends_with('\n')) return kErrUnexpectedEnd;
    room -= line.size();
    const std::string_view text = Trim(line, kWhiteSpace);
    if (text.empty()) break;
    const bool is_continuation = !lines.empty() && Contains(kWhiteSpace, line.front());
    if (!is_continuation) lines.emplace_back();
    lines.back().append(is_continuation ? " " : "").append(text);
  }

  PartHead head;
  for (const std::string& line : lines) {
    const Halves field = Cut(line, ":");
    if (!field.found || !IsToken(field.before)) return Error("malformed MIME header line");
    head.headers.Add(field.before, Trim(field.after, kWhiteSpace));
  }
  if (const auto disposition = MediaType::Parse(head.headers.Get("Content-Disposition"))) {
    if (disposition->type == "form-data") head.name = disposition->Parameter("name");
    const std::string path = disposition->Parameter("filename");
    if (!path.empty()) head.file_name = BaseName(path);
  }
  return head;
}

std::string MultipartWriter::NewBoundary() { return EncodeHex(RandomBytes(kBoundaryBytes)); }

MultipartWriter::MultipartWriter(Writer& output, std::string boundary)
    : output_(output), boundary_(std::move(boundary)) {}

std::string MultipartWriter::ContentType(std::string_view subtype) const {
  return MediaType{fmt::format("multipart/{}", subtype), {{"boundary", boundary_}}}.ToString();
}

std::string MultipartWriter::NextDelimiter() {
  return (std::exchange(has_parts_, true) ? "\r\n--" : "--") + boundary_;
}

Status MultipartWriter::BeginPart(const Headers& headers) {
  std::vector<Headers::Field> fields(headers.begin(), headers.end());
  std::ranges::stable_sort(fields, {}, &Headers::Field::name);
  std::string text = NextDelimiter() + "\r\n";
  for (const auto& [name, value] : fields) text += fmt::format("{}: {}\r\n", name, value);
  return output_.Write(text + "\r\n");
}

Status MultipartWriter::BeginField(std::string_view name, std::string_view content_type) {
  return BeginFormPart(*this, "name=" + QuoteParameter(name), content_type);
}

Status MultipartWriter::BeginFile(std::string_view name, std::string_view file_name,
                                  std::string_view content_type) {
  return BeginFormPart(
      *this, fmt::format("name={}; filename={}", QuoteParameter(name), QuoteParameter(file_name)),
      content_type);
}

Status MultipartWriter::Finish() { return output_.Write(NextDelimiter() + "--\r\n"); }

}  // namespace velmor::http

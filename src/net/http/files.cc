/*
 * Turns an open file or bytes in memory into a reply, whole or in part. Either source becomes a
 * Content, which pairs a size with a function that reads at an offset. Serve() then settles the
 * conditions first, the ranges next and the type last. Apart from a few bytes that may be read to
 * detect the type, the body is read later, by a producer. The producer holds its own copy of the
 * Content, which keeps the open file or the shared bytes alive until it is done.
 */
#include "net/http/files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "net/http/media_type.h"
#include "net/http/multipart.h"

namespace velmor::http {
namespace {

// Bounds the buffer of one transfer, however large the file is.
constexpr size_t kCopyChunkSize = 64 * 1024;
constexpr size_t kMaxRanges = 100;

struct Content {
  std::string name;
  uint64_t size = 0;
  std::optional<std::chrono::sys_seconds> modified;
  // May return fewer bytes than `buffer` holds, as CopyRange() goes on from where it stopped. Zero
  // inside a range counts as an unexpected end.
  std::function<Result<size_t>(uint64_t offset, std::span<char> buffer)> read_at;
};

// A `size` of zero marks a range that holds no byte of the content; ParseRanges() drops it.
struct Range {
  uint64_t first = 0;
  uint64_t size = 0;
};

// A weak tag equals another only where `accept_weak` says so.
bool ListsTag(const Request& request, std::string_view header, std::string_view tag,
              bool accept_weak) {
  return std::ranges::any_of(request.headers.GetList(header), [&](std::string_view listed) {
    // "*" matches whatever the tag is, even when the reply has none.
    if (listed == "*") return true;
    if (accept_weak) return TrimPrefix(listed, "W/") == TrimPrefix(tag, "W/");
    // Both sides are equal here, so testing one for "W/" is enough: `W/"1"` does not match even
    // itself.
    return listed == tag && !tag.starts_with("W/");
  });
}

// The status with which the request's conditions end it, if they do.
std::optional<int> CheckConditions(const Request& request, const Content& content,
                                   std::string_view tag) {
  // Gives no answer when the header holds no usable date or the content has no time. Each caller
  // then picks the default that lets the request go on.
  const auto is_modified_since = [&](std::string_view header) -> std::optional<bool> {
    const auto date = ParseDate(request.headers.Get(header));
    if (!date || !content.modified) return std::nullopt;
    return *content.modified > *date;
  };
  const bool only_reads = request.method == "GET" || request.method == "HEAD";

  // The date is looked at only where "If-Match" is absent, so a matching tag wins over an older
  // "If-Unmodified-Since".
  if (request.headers.Has("If-Match") ? !ListsTag(request, "If-Match", tag, false)
                                      : is_modified_since("If-Unmodified-Since").value_or(false)) {
    return kPreconditionFailed;
  }
  // Both ways out of this block return, so "If-Modified-Since" is ignored once "If-None-Match" is
  // there.
  if (request.headers.Has("If-None-Match")) {
    if (!ListsTag(request, "If-None-Match", tag, true)) return std::nullopt;
    return only_reads ? kNotModified : kPreconditionFailed;
  }
  if (only_reads && !is_modified_since("If-Modified-Since").value_or(true)) return kNotModified;
  return std::nullopt;
}

// On false, Serve() ignores "Range" and sends everything, so a client does not join pieces of two
// versions.
bool IsRangeCurrent(const Request& request, const Content& content, std::string_view tag) {
  const std::string_view version = request.headers.Get("If-Range");
  if (version.empty()) return true;
  if (version.starts_with('"')) return version == tag;
  // Without the first test, an unreadable date and content without a time would both be empty and
  // compare equal.
  return content.modified && ParseDate(version) == content.modified;
}

// Reads "first-last", "first-" or "-count". What lies beyond `total` is cut off.
Result<Range> ParseRange(std::string_view text, uint64_t total) {
  const Halves bounds = Cut(text, "-");
  if (!bounds.found) return kErrInvalidSyntax;
  if (bounds.before.empty()) {
    // A count above the total means everything: "-99" of 10 bytes gives offset 0 and size 10. The
    // cut also keeps the subtraction below from wrapping.
    const uint64_t count = std::min(TRY(ParseInt<uint64_t>(bounds.after)), total);
    return Range{total - count, count};
  }

  const uint64_t first = TRY(ParseInt<uint64_t>(bounds.before));
  const uint64_t last = bounds.after.empty() ? UINT64_MAX : TRY(ParseInt<uint64_t>(bounds.after));
  if (last < first) return kErrInvalidSyntax;
  // Follows the order check, so that "4-2" is a syntax error while "10-" of 10 bytes is merely
  // empty.
  if (first >= total) return Range{};
  // `total` is at least 1 here, as `first` lies below it. "8-99" of 10 bytes gives min(99, 9) - 8
  // + 1 = 2 bytes from offset 8.
  return Range{first, std::min(last, total - 1) - first + 1};
}

// The ranges to send; none means the whole content.
Result<std::vector<Range>> ParseRanges(std::string_view header, uint64_t total) {
  std::vector<Range> ranges;
  // No range can fit empty content, so it is sent whole instead of being refused.
  if (header.empty() || total == 0) return ranges;
  if (!ConsumePrefix(header, "bytes=")) return Error("invalid range");

  uint64_t sum = 0;
  for (const std::string& item : Split(header, ",")) {
    if (TrimSpace(item).empty()) continue;
    const Result<Range> range = ParseRange(TrimSpace(item), total);
    if (!range) return Error("invalid range");
    if (range->size > 0) ranges.push_back(*range);
    // "0-,0-" of 10 bytes adds up to 20, more than the total, and so falls back to the whole
    // content.
    sum += range->size;
    // Many or overlapping ranges would cost more than the whole.
    if (sum > total || ranges.size() > kMaxRanges) return std::vector<Range>();
  }
  if (ranges.empty()) return Error("invalid range: failed to overlap");
  return ranges;
}

// The last position is inclusive: offset 2 and size 3 of 10 give "bytes 2-4/10". The range must
// not be empty, or the subtraction would name a wrong end.
std::string DescribeRange(Range range, uint64_t total) {
  return fmt::format("bytes {}-{}/{}", range.first, range.first + range.size - 1, total);
}

Status CopyRange(Writer& output, const Content& content, Range range) {
  std::string buffer(std::min<uint64_t>(range.size, kCopyChunkSize), '\0');
  while (range.size > 0) {
    // Shrinks the buffer for the last chunk, so that no byte past the range is read or sent.
    buffer.resize(std::min<uint64_t>(range.size, buffer.size()));
    const size_t count = TRY(content.read_at(range.first, buffer));
    // The content has become shorter than the size noted earlier. Without this the loop would
    // never end.
    if (count == 0) return kErrUnexpectedEnd;
    TRY(output.Write({buffer.data(), count}));
    range = {range.first + count, range.size - count};
  }
  return {};
}

// The extension decides when it is known. Otherwise the first bytes do, and a failed read counts
// as no bytes at all.
std::string FindType(const Content& content) {
  std::string type = TypeByExtension(Extension(content.name));
  if (!type.empty()) return type;
  char start[kSniffLength];
  return std::string(DetectContentType({start, content.read_at(0, start).value_or(0)}));
}

void SendInParts(Response& response, const Content& content, const std::vector<Range>& ranges) {
  const std::string boundary = MultipartWriter::NewBoundary();
  // Taken before the header is overwritten, because each part repeats the type of the content.
  const std::string type(response.headers.Get("Content-Type"));
  response.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  // Captures copies, since the producer runs after Serve() and its arguments are gone. `length`
  // stays unset, unlike for a single range.
  response.producer = [content, ranges, boundary, type](BodyWriter& body) -> Status {
    MultipartWriter parts(body, boundary);
    for (const Range range : ranges) {
      const Headers headers{{"Content-Range", DescribeRange(range, content.size)},
                            {"Content-Type", type}};
      TRY(parts.BeginPart(headers));
      TRY(CopyRange(parts, content, range));
    }
    return parts.Finish();
  };
}

Response Serve(const Request& request, const Content& content, Headers headers) {
  Response response{.headers = std::move(headers)};
  const std::string tag(response.headers.Get("ETag"));
  if (content.modified) response.headers.Set("Last-Modified", FormatDate(*content.modified));
  if (const std::optional<int> status = CheckConditions(request, content, tag)) {
    response.status = *status;
    // These replies get no body, so a type given by the caller goes; "ETag" and "Last-Modified"
    // stay.
    response.headers.Remove("Content-Type");
    return response;
  }

  const Result<std::vector<Range>> ranges = ParseRanges(
      IsRangeCurrent(request, content, tag) ? request.headers.Get("Range") : "", content.size);
  if (!ranges) {
    // Built afresh, so the headers of the file, such as its type and tag, do not end up on the
    // error text.
    Response refusal = PlainErrorResponse(ranges.error().Text(), kRangeNotSatisfiable);
    refusal.headers.Add("Content-Range", fmt::format("bytes */{}", content.size));
    return refusal;
  }

  if (!response.headers.Has("Content-Type")) {
    response.headers.Add("Content-Type", FindType(content));
  }
  response.headers.Set("Accept-Ranges", "bytes");
  response.status = ranges->empty() ? kOk : kPartialContent;
  if (ranges->size() > 1) {
    SendInParts(response, content, *ranges);
    return response;
  }

  // The whole content is treated as one range from 0, so both cases share the code below. Only a
  // real range gets "Content-Range".
  const Range range = ranges->empty() ? Range{0, content.size} : ranges->front();
  if (!ranges->empty()) response.headers.Set("Content-Range", DescribeRange(range, content.size));
  response.length = range.size;
  response.producer = [content, range](BodyWriter& body) {
    return CopyRange(body, content, range);
  };
  return response;
}

// A path that cannot name a file is answered like one that is absent. The texts are fixed, so the
// details of an error do not reach the client.
Response Unreadable(const Error& error) {
  switch (ErrorNumber(error)) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
      return NotFoundResponse();
    case EACCES:
    case EPERM:
      return PlainErrorResponse("403 Forbidden", kForbidden);
    default:
      return PlainErrorResponse("500 Internal Server Error", kInternalServerError);
  }
}

// Streams the file that has been opened as `path`, or answers why it could not be.
Response ServeOpened(const Request& request, const std::string& path, Result<File> file,
                     Headers headers) {
  if (!file) return Unreadable(file.error());
  // Asks the open file, not the path, so size and time belong to the file being read even if the
  // path is replaced meanwhile.
  const Result<FileInfo> info = file->Stat();
  if (!info) return Unreadable(info.error());
  // A folder can be opened for reading, so it is turned away here and not by the open.
  if (!info->IsRegular()) return NotFoundResponse();

  // The time is cut to whole seconds because HTTP dates carry no fraction; with one, a file would
  // look newer than the date just sent for it. The File sits in a shared_ptr because std::function
  // needs something it can copy, and the copies must read from one open file.
  const Content content{
      .name = path,
      .size = info->size,
      .modified = std::chrono::sys_seconds(std::chrono::seconds(info->ModifiedTime().Unix())),
      .read_at = std::bind_front(&File::ReadAt, std::make_shared<File>(std::move(*file))),
  };
  return Serve(request, content, std::move(headers));
}

}  // namespace

Response FileResponse(const Request& request, const std::string& path, Headers headers) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer.
  Result<File> file = File::OpenWith(path, O_RDONLY | O_NONBLOCK);
  return ServeOpened(request, path, std::move(file), std::move(headers));
}

Response FileBelowResponse(const Request& request, const std::string& root, const std::string& path,
                           Headers headers) {
  const Result<std::string> name = RelativePath(root, path);
  if (!name || !IsWithin(root, path)) return NotFoundResponse();
  Result<File> file = File::OpenBelow(root, *name, O_RDONLY | O_NONBLOCK);
  // Answered like an absent file, so the reply does not tell that a link is there.
  if (!file && file.error().Is(kErrOutsideFolder)) return NotFoundResponse();
  return ServeOpened(request, path, std::move(file), std::move(headers));
}

Response FolderListingResponse(const std::string& path) {
  const Result<std::vector<FolderEntry>> entries = ListFolder(path);
  if (!entries) return Unreadable(entries.error());
  std::string listing;
  // Nothing is sorted here: the lines keep the order in which ListFolder() gives the entries.
  for (const FolderEntry& entry : *entries) {
    listing.append(entry.name).append(entry.IsFolder() ? "/\n" : "\n");
  }
  return TextResponse(std::move(listing));
}

namespace {

Response ContentResponse(const Request& request, std::string_view name, std::string content,
                         std::optional<std::chrono::sys_seconds> modified, Headers headers) {
  // Shared, so that the copies of `read_at` held by Serve() and the producer do not duplicate the
  // content.
  const auto bytes = std::make_shared<const std::string>(std::move(content));
  const auto read_at = [bytes](uint64_t offset, std::span<char> buffer) -> Result<size_t> {
    // copy() throws for an offset past the end, but the offsets used are 0 or lie inside a checked
    // range.
    return bytes->copy(buffer.data(), buffer.size(), offset);
  };
  return Serve(
      request,
      {.name = std::string(name), .size = bytes->size(), .modified = modified, .read_at = read_at},
      std::move(headers));
}

}  // namespace

Response FileContentResponse(const Request& request, std::string_view name, std::string content,
                             Headers headers) {
  // Without a time there is no "Last-Modified", conditions on dates are ignored, and a date in
  // "If-Range" leads to the whole content.
  return ContentResponse(request, name, std::move(content), std::nullopt, std::move(headers));
}

Response FileContentResponse(const Request& request, std::string_view name, std::string content,
                             const Time& modified, Headers headers) {
  return ContentResponse(request, name, std::move(content),
                         std::chrono::sys_seconds(std::chrono::seconds(modified.Unix())),
                         std::move(headers));
}

}  // namespace velmor::http

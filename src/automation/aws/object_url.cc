/*
 * Translates between S3 URLs and bucket, key and region. Parsing runs a URL through an ordered
 * table of patterns, either the whole table or just the entries that the caller's formats name,
 * and the first match wins. Formatting builds the path forms directly, without the table, and
 * shares with parsing the reading of format names in ShapeName.
 */
#include "automation/aws/object_url.h"

#include <optional>

#include "base/pattern.h"
#include "base/text.h"
#include "net/url.h"

namespace velmor::aws {
namespace {

constexpr std::string_view kDomain = "amazonaws.com";
constexpr std::string_view kGlobalFormat = "s3-global-path";

struct Shape {
  std::string_view name;  // A format without its scheme.
  Pattern pattern;        // Its last group is the key.
  // Group numbers count from 1 in the pattern, which leaves 0 free to mean "no region".
  size_t bucket_group;
  size_t region_group;  // 0 for none.
};

// In the order in which they are tried. The global shape would match most of the others.
std::span<const Shape> Shapes() {
  static const Shape kShapes[] = {
      {"region-path", Pattern(R"((?:s3|https)://s3[.-]([^.]+)\.amazonaws\.com/([^/]+)/(.+))"), 2,
       1},
      {"region-virtual-host",
       Pattern(R"((?:s3|https)://([^.]+)\.s3[.-]([^.]+)\.amazonaws\.com/(.+))"), 1, 2},
      {"legacy-path", Pattern(R"((?:s3|https)://s3\.amazonaws\.com/([^/]+)/(.+))"), 1, 0},
      {"legacy-virtual-host", Pattern(R"((?:s3|https)://([^.]+)\.s3\.amazonaws\.com/(.+))"), 1, 0},
      {"global-path", Pattern(R"(s3://([^/]+)/(.+))"), 1, 0},
  };
  return kShapes;
}

// The shape that `format` names, or "".
std::string_view ShapeName(std::string_view format) {
  // "https-region-path" gives "region-path". An unknown scheme gives "", which no shape bears, so
  // ParseS3Url passes over such a format. "https-global-path" is refused here because the global
  // shape exists for s3 alone.
  const Halves halves = Cut(format, "-");
  const bool known =
      halves.before == "s3" || (halves.before == "https" && halves.after != "global-path");
  return known ? halves.after : "";
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

std::optional<S3Object> Match(const Shape& shape, std::string_view url) {
  const std::optional<PatternMatch> match = shape.pattern.FindWhole(url);
  if (!match) return std::nullopt;
  // A blank group counts as no match, not as an error, so the shapes that follow still get their
  // turn.
  for (const std::string_view part : match->groups) {
    if (IsBlank(part)) return std::nullopt;
  }

  S3Object object;
  object.bucket = (*match)[shape.bucket_group];
  object.key = match->groups.back();
  if (shape.region_group != 0) object.region = (*match)[shape.region_group];
  return object;
}

}  // namespace

Result<S3Object> ParseS3Url(std::string_view url, std::span<const std::string_view> formats) {
  if (!net::Url::Parse(url)) return Errorf("invalid URL: {}", url);

  if (formats.empty()) {
    for (const Shape& shape : Shapes()) {
      if (std::optional<S3Object> object = Match(shape, url)) return std::move(*object);
    }
    return Error("S3 URL does not match any format");
  }

  for (const std::string_view format : formats) {
    for (const Shape& shape : Shapes()) {
      if (shape.name != ShapeName(format)) continue;
      if (std::optional<S3Object> object = Match(shape, url)) return std::move(*object);
    }
  }
  return Error("S3 URL does not match specified format");
}

Result<std::string> FormatS3Url(const S3Object& object, std::string_view format) {
  if (format.empty() || format == kGlobalFormat) {
    return fmt::format("s3://{}/{}", object.bucket, object.key);
  }

  std::string host = "s3.";
  // Region "r" makes the host "s3.r." plus the domain; the legacy form keeps "s3.". Virtual-host
  // formats can be parsed but not written.
  if (ShapeName(format) == "region-path") {
    if (object.region.empty()) return Error("region is required for region path format");
    host += object.region + ".";
  } else if (ShapeName(format) != "legacy-path") {
    return Errorf("unsupported S3 URL format: {}", format);
  }

  if (IsBlank(object.bucket)) return Errorf("invalid S3 bucket: {}", object.bucket);
  if (IsBlank(object.key)) return Errorf("invalid S3 key: {}", object.key);
  return fmt::format("{}://{}{}/{}/{}", Cut(format, "-").before, host, kDomain, object.bucket,
                     object.key);
}

}  // namespace velmor::aws

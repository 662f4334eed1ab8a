// URLs and percent-encoding. Paths and queries are kept as written: nothing is normalised.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::net {

// Escapes a text for use as one path segment, as a path whose "/" stay, or as a query's key or
// value (where a blank becomes "+").
std::string EscapeSegment(std::string_view text);
std::string EscapePath(std::string_view text);
std::string EscapeQuery(std::string_view text);

// Escapes what may not stand in a path, such as blanks and "?", and keeps the escapes it has.
std::string EscapeWrittenPath(std::string_view path);

// Decode %XX, and in a query "+" too. Fail with `invalid URL escape "%zz"`.
Result<std::string> UnescapePath(std::string_view text);
Result<std::string> UnescapeQuery(std::string_view text);

// As above, but a "%" that begins no escape stands for itself.
std::string UnescapePathLeniently(std::string_view text);
std::string UnescapeQueryLeniently(std::string_view text);

// Whether `text` can stand as one label of a host name: 1 to 63 letters, digits and hyphens, with
// no hyphen at either end. A region or location that becomes part of a host is checked so.
bool IsHostLabel(std::string_view text);

struct UserInfo {
  std::string name;
  std::optional<std::string> password;

  bool operator==(const UserInfo&) const = default;
};

// `text` with "xxxxx" for the password of every "scheme://user:password@" in it, whether or not the
// URL around it parses: for errors and logs that may quote a URL as it was given.
std::string RedactPasswords(std::string_view text);

// [scheme:][//[user@]host]path[?query][#fragment], or scheme:opaque[?query][#fragment].
struct Url {
  // Reads an absolute or relative URL. Fails with `parse "<text>": <reason>` on control characters,
  // a bad host or port, or a bad escape anywhere but in the query. Characters that may not stand in
  // a path, such as blanks, are escaped.
  static Result<Url> Parse(std::string_view text);

  // The host without port and brackets, and the port's digits, which may be absent.
  std::string Hostname() const;
  std::string Port() const;

  // The decoded path, and its replacement by one that is not yet escaped.
  std::string Path() const;
  void SetPath(std::string_view path);

  // Path and query as a request line carries them; an empty path is "/".
  std::string Target() const;

  std::string ToString() const;

  // As ToString(), with "xxxxx" for the password.
  std::string Redacted() const;

  // Where `reference` leads from this URL (RFC 3986, section 5.2). This alone resolves dot
  // segments.
  Url Resolve(const Url& reference) const;

  bool operator==(const Url&) const = default;

  std::string scheme;  // In lower case.
  std::string opaque;
  std::optional<UserInfo> user;  // Decoded.
  std::string host;              // "name", "name:port" or "[::1]:port".
  std::string raw_path;
  std::string raw_query;  // Without "?".
  std::string raw_fragment;
};

// Whether `to` is reached over HTTPS on the host and port of `from` (its default port counted as
// named): where a reply may send a request on, with its credentials, without taking them to a
// server that the caller did not choose.
bool IsSameSecureServer(const Url& from, const Url& to);

}  // namespace velmor::net

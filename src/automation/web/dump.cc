#include "automation/web/dump.h"

#include <fmt/format.h>

#include "base/text.h"

namespace velmor::web {
namespace {

constexpr std::string_view kMask = "********";

// Keeps the word that names the scheme, if the credentials have one.
std::string Masked(std::string_view credentials) {
  const Halves words = Cut(TrimSpace(credentials), " ");
  const bool has_scheme = words.found && http::IsToken(words.before);
  return has_scheme ? fmt::format("{} {}", words.before, kMask) : std::string(kMask);
}

void AppendHeaders(std::string& text, const http::Headers& headers) {
  for (const http::Headers::Field& field : headers) {
    // A session cookie opens as much as a password.
    const bool secret = EqualsIgnoreCase(field.name, "Authorization") ||
                        EqualsIgnoreCase(field.name, "Proxy-Authorization") ||
                        EqualsIgnoreCase(field.name, "Cookie") ||
                        EqualsIgnoreCase(field.name, "Set-Cookie");
    text += fmt::format("{}: {}\r\n", field.name, secret ? Masked(field.value) : field.value);
  }
  text += "\r\n";
}

// The cuts between chunks mean nothing, so a chunked body is shown as one.
void AppendBody(std::string& text, const http::Headers& headers, std::string_view body) {
  if (!headers.HasToken("Transfer-Encoding", "chunked")) {
    text += body;
    return;
  }
  if (!body.empty()) text += fmt::format("{:x}\r\n{}\r\n", body.size(), body);
  text += "0\r\n\r\n";
}

}  // namespace

Status DumpRequest(const Dump& dump, const net::Url& url, http::ClientRequest& request) {
  const http::Headers headers =
      http::WireHeaders(request.method, url, request.headers, request.body);
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", request.method, url.Target());
  AppendHeaders(text, headers);

  if (dump.with_body) {
    std::string body = TRY(ReadAll(*TRY(request.body.Open())));
    AppendBody(text, headers, body);
    if (request.body.IsStream()) {
      request.body = http::RequestBody::Reopenable(
          [body = std::move(body)] { return std::make_unique<StringReader>(body); },
          request.body.Length());
    }
  }
  TRY(dump.write(text), "failed to dump request");
  return {};
}

Status DumpReply(const Dump& dump, http::StreamedReply& reply) {
  std::string text = fmt::format("{} {}\r\n", reply.protocol, reply.StatusText());
  AppendHeaders(text, reply.headers);

  if (dump.with_body) {
    std::string body = TRY(ReadAll(*reply.body));
    AppendBody(text, reply.headers, body);
    reply.body = std::make_unique<StringReader>(std::move(body));
  }
  TRY(dump.write(text), "failed to dump response");
  return {};
}

}  // namespace velmor::web

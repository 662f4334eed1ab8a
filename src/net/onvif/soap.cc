#include "net/onvif/soap.h"

#include <mutex>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "base/uuid.h"
#include "net/http/client/client.h"
#include "net/url.h"
#include "value/xml/xml.h"

namespace velmor::onvif {
namespace {

constexpr std::string_view kSecurityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view kUtilityNamespace =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"
    "#PasswordDigest";
constexpr std::string_view kBase64EncodingType =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0"
    "#Base64Binary";

constexpr Duration kExchangeLimit = 5s;
constexpr size_t kMaxReplySize = size_t{4} << 20;

std::mutex trace_mutex;
TraceHook& Hook() {
  static TraceHook hook;
  return hook;
}

void Trace(const std::function<std::string()>& line) {
  TraceHook hook;
  {
    const std::lock_guard lock(trace_mutex);
    hook = Hook();
  }
  if (hook) hook(line());
}

const http::Client& SharedClient() {
  static const http::Client client({.timeout = kExchangeLimit});
  return client;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string CompactXml(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (!IsSpace(text[at])) {
      result += text[at++];
      continue;
    }
    size_t end = at;
    while (end < text.size() && IsSpace(text[end])) ++end;
    const bool between_tags =
        !result.empty() && result.back() == '>' && end < text.size() && text[end] == '<';
    if (!between_tags) result += ' ';
    at = end;
  }
  return result;
}

namespace {

// A SOAP 1.2 reason carries xml:lang, but some devices leave it out.
std::string FaultText(const Value& reply, std::string_view path) {
  const std::string plain = xml::TextAt(reply, path);
  return plain.empty() ? xml::TextAt(reply, fmt::format("{}.#text", path)) : plain;
}

std::string DescribeHeaders(const http::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) {
    text += fmt::format("{}{}:[{}]", text.empty() ? "" : " ", name, value);
  }
  return text;
}

}  // namespace

void SetTraceHook(TraceHook hook) {
  const std::lock_guard lock(trace_mutex);
  Hook() = std::move(hook);
}

UsernameToken MakeUsernameToken(std::string_view nonce, const Time& created,
                                std::string_view password) {
  const std::string stamp = FormatTime(created.Utc(), "2006-01-02T15:04:05Z");
  const std::string digest =
      crypto::Digest(crypto::Hash::kSha1, std::string(nonce) + stamp + std::string(password));
  return {EncodeBase64(nonce), stamp, EncodeBase64(digest)};
}

std::string BuildEnvelope(const SoapRequest& request, const Time& now, std::string_view nonce) {
  std::string envelope = fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="{}" xmlns:wsse="{}" xmlns:wsu="{}")",
      kSoapNamespace, kSecurityNamespace, kUtilityNamespace);
  for (const auto& [prefix, uri] : request.namespaces) {
    envelope += fmt::format(R"( xmlns:{}="{}")", prefix, uri);
  }
  envelope += ">";
  if (!request.user.empty()) {
    const UsernameToken token = MakeUsernameToken(nonce, now + request.offset, request.password);
    envelope += fmt::format(
        R"(<s:Header><wsse:Security s:mustUnderstand="1"><wsse:UsernameToken>)"
        R"(<wsse:Username>{}</wsse:Username><wsse:Password Type="{}">{}</wsse:Password>)"
        R"(<wsse:Nonce EncodingType="{}">{}</wsse:Nonce><wsu:Created>{}</wsu:Created>)"
        R"(</wsse:UsernameToken></wsse:Security></s:Header>)",
        xml::Escape(request.user), kPasswordDigestType, token.digest, kBase64EncodingType,
        token.nonce, token.created);
  }
  envelope += fmt::format("<s:Body>{}</s:Body></s:Envelope>", request.body);
  return CompactXml(envelope);
}

Result<Value> SendRequest(const Context& context, std::string_view address,
                          const SoapRequest& request) {
  const Uuid nonce = Uuid::Random();
  const std::string envelope = BuildEnvelope(
      request, Time::Now(),
      std::string_view(reinterpret_cast<const char*>(nonce.bytes.data()), nonce.bytes.size()));
  const net::Url url = TRY(net::Url::Parse(address));

  http::ClientRequest post{.method = "POST", .url = url.ToString(), .body = envelope};
  std::string content_type = "application/soap+xml; charset=utf-8";
  if (!request.action.empty()) content_type += fmt::format(R"(; action="{}")", request.action);
  post.headers.Set("Content-Type", content_type);
  Trace([&] {
    return fmt::format("Request: {{Method:POST URL:{} Header:map[{}]}}", url.Redacted(),
                       DescribeHeaders(post.headers));
  });

  const Context limited = context.WithTimeout(kExchangeLimit);
  http::StreamedReply streamed = TRY(SharedClient().Send(limited, post));
  Trace([&] {
    return fmt::format("Response: {{Status:{} Header:map[{}]}}", streamed.StatusText(),
                       DescribeHeaders(streamed.headers));
  });
  const http::Reply reply = TRY(std::move(streamed).Collect(kMaxReplySize));
  if (reply.body.empty()) return Error(reply.StatusText());
  Trace([&] { return fmt::format("Response body: {}", reply.body); });

  return ReadReply(reply.body);
}

Result<Value> ReadReply(std::string_view body) {
  Value document = TRY(xml::Parse(body));
  const std::string reason = FaultText(document, "Envelope.Body.Fault.Reason.Text");
  const std::string detail = FaultText(document, "Envelope.Body.Fault.Detail.Text");
  if (reason.empty() && detail.empty()) return document;
  if (reason.empty()) return Error(detail);
  if (detail.empty()) return Error(reason);
  return Errorf("{}: {}", reason, detail);
}

}  // namespace velmor::onvif

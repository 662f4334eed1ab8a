#include "net/http/client/authentication.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/crypto/digest.h"
#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http/digest.h"
#include "net/http/status.h"

namespace velmor::http {
namespace {

// The most of a 401 answer's body that is read, so that its connection can carry the retry.
constexpr size_t kDrainLimit = 2048;

enum class EntryType { kToken, kQuotedString, kEquals, kComma, kAuthScheme, kAuthParam };

struct Entry {
  EntryType type;
  std::string key;
  std::string value;
};

bool IsTokenByte(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return std::isalnum(byte) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~/").find(character) != std::string_view::npos;
}

// How long the quoted text at the start of `text` is, quotes included, or 0 when none is there.
size_t QuotedLength(std::string_view text) {
  if (!text.starts_with('"')) return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '"') return i + 1;
    if (text[i] == '\\') {
      // Only the pairs \\ and \" may stand inside.
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return 0;
      ++i;
    }
  }
  return 0;
}

std::vector<Entry> Tokenize(std::string_view text) {
  std::vector<Entry> entries;
  while (!text.empty()) {
    const char first = text.front();
    if (first == ' ' || first == '\t' || first == '\r' || first == '\n' || first == '\f' ||
        first == '\v') {
      text.remove_prefix(1);
    } else if (first == '=') {
      entries.push_back({EntryType::kEquals, {}, "="});
      text.remove_prefix(1);
    } else if (first == ',') {
      entries.push_back({EntryType::kComma, {}, ","});
      text.remove_prefix(1);
    } else if (const size_t quoted = QuotedLength(text); quoted > 0) {
      entries.push_back({EntryType::kQuotedString, {}, std::string(text.substr(1, quoted - 2))});
      text.remove_prefix(quoted);
    } else if (IsTokenByte(first)) {
      size_t length = 1;
      while (length < text.size() && IsTokenByte(text[length])) ++length;
      // One or two "=" belong to a token only at the very end: the token68 form.
      const std::string_view rest = text.substr(length);
      if (rest == "=" || rest == "==") length = text.size();
      entries.push_back({EntryType::kToken, {}, std::string(text.substr(0, length))});
      text.remove_prefix(length);
    } else {
      break;
    }
  }
  return entries;
}

void ReplaceAuthScheme(std::vector<Entry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool scheme = i == 0 || (entries[i].type == EntryType::kToken && i + 1 < entries.size() &&
                                   entries[i + 1].type == EntryType::kToken);
    if (scheme) entries[i] = {EntryType::kAuthScheme, {}, AsciiLower(entries[i].value)};
  }
}

std::vector<Entry> GroupAuthParams(std::vector<Entry> entries) {
  std::vector<Entry> grouped;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool param = entries[i].type == EntryType::kToken && i + 2 < entries.size() &&
                       entries[i + 1].type == EntryType::kEquals &&
                       (entries[i + 2].type == EntryType::kToken ||
                        entries[i + 2].type == EntryType::kQuotedString);
    if (param) {
      grouped.push_back({EntryType::kAuthParam, entries[i].value, entries[i + 2].value});
      i += 2;
    } else {
      grouped.push_back(std::move(entries[i]));
    }
  }
  return grouped;
}

// The qop option to answer with: "auth" when it is offered among others, else the first one.
std::string ChooseQop(std::string_view offer) {
  const std::vector<std::string> options = Split(offer, ",");
  if (options.size() >= 2 && std::ranges::find(options, "auth") != options.end()) return "auth";
  return options.front();
}

Result<crypto::Hash> DigestHash(std::string_view algorithm) {
  if (algorithm == "MD5") return crypto::Hash::kMd5;
  if (algorithm == "SHA-256") return crypto::Hash::kSha256;
  return kErrAlgNotImplemented;
}

// Reads what is left of a 401 answer's body, when it is short, so that its connection is free.
void Drain(StreamedReply& reply) {
  if (!reply.content_length || *reply.content_length <= kDrainLimit) {
    std::string discard(kDrainLimit, '\0');
    size_t total = 0;
    while (total < kDrainLimit) {
      const Result<size_t> count = reply.body->Read(std::span(discard).subspan(total));
      if (!count || *count == 0) break;
      total += *count;
    }
  }
  reply.body = std::make_unique<StringReader>("");
}

}  // namespace

std::map<std::string, Directives, std::less<>> Directives::Parse(std::string_view header) {
  std::vector<Entry> entries = Tokenize(header);
  ReplaceAuthScheme(entries);
  entries = GroupAuthParams(std::move(entries));

  std::map<std::string, Directives, std::less<>> schemes;
  std::string current;
  for (Entry& entry : entries) {
    switch (entry.type) {
      case EntryType::kAuthScheme:
        current = entry.value;
        schemes[current];
        break;
      case EntryType::kToken:
        schemes[current].tokens.push_back(std::move(entry.value));
        break;
      case EntryType::kAuthParam:
        schemes[current].params[entry.key] = std::move(entry.value);
        break;
      default:
        break;
    }
  }
  return schemes;
}

Result<Challenge> Challenge::Parse(std::string_view value) {
  value = Trim(value, " \t\r\n");
  if (value.starts_with("Basic")) return Challenge{.scheme = "Basic"};
  if (!value.starts_with("Digest")) return kErrBadChallenge;

  Challenge challenge{.scheme = "Digest"};
  const auto schemes = Directives::Parse(value);
  if (const auto digest = schemes.find("digest"); digest != schemes.end()) {
    const auto& params = digest->second.params;
    const auto take = [&params](std::string_view name, std::string& field) {
      if (const auto found = params.find(name); found != params.end()) field = found->second;
    };
    std::string qop;
    take("qop", qop);
    if (params.contains("qop")) challenge.qop = ChooseQop(qop);
    take("nonce", challenge.nonce);
    take("realm", challenge.realm);
    take("stale", challenge.stale);
    take("domain", challenge.domain);
    take("opaque", challenge.opaque);
    take("algorithm", challenge.algorithm);
  }
  return challenge;
}

Result<std::string> AnswerDigest(const Challenge& challenge, std::string_view username,
                                 std::string_view password, std::string_view method,
                                 std::string_view uri, std::string_view client_nonce) {
  const crypto::Hash hash = TRY(DigestHash(challenge.algorithm));
  if (!challenge.qop.empty() && challenge.qop != "auth") return kErrAlgNotImplemented;

  std::string drawn;
  if (!challenge.qop.empty() && client_nonce.empty()) {
    drawn = EncodeHex(RandomBytes(8));
    client_nonce = drawn;
  }
  const std::string response = DigestResponse({.hash = hash,
                                               .username = username,
                                               .realm = challenge.realm,
                                               .password = password,
                                               .method = method,
                                               .uri = uri,
                                               .nonce = challenge.nonce,
                                               .qop = challenge.qop,
                                               .nonce_count = 1,
                                               .client_nonce = client_nonce});

  // The values go out as the server wrote them; only the user name is ours to escape.
  std::vector<std::string> parts = {
      fmt::format(R"(username="{}")", TRY(QuoteDigestValue(username))),
      fmt::format(R"(realm="{}")", challenge.realm),
      fmt::format(R"(nonce="{}")", challenge.nonce),
      fmt::format(R"(uri="{}")", uri),
      fmt::format(R"(response="{}")", response),
  };
  if (!challenge.algorithm.empty())
    parts.push_back(fmt::format(R"(algorithm="{}")", challenge.algorithm));
  if (!challenge.opaque.empty()) parts.push_back(fmt::format(R"(opaque="{}")", challenge.opaque));
  if (!challenge.qop.empty()) {
    parts.push_back(fmt::format("qop={}", challenge.qop));
    parts.push_back(fmt::format("nc={}", FormatNonceCount(1)));
    parts.push_back(fmt::format(R"(cnonce="{}")", client_nonce));
  }
  return "Digest " + Join(parts, ", ");
}

Result<StreamedReply> Transport::RoundTrip(const Context& context,
                                           const ClientRequest& request) const {
  if (inner_ == nullptr) return kErrNilTransport;

  // A body that cannot be opened again is held in memory, so that it can go out twice.
  ClientRequest first = request;
  if (!request.body.CanReopen()) {
    const auto reader = TRY(request.body.Open());
    first.body = TRY(ReadAll(*reader));
  }
  // Credentials in the URL would go out as Basic on the first send, before any challenge asked
  // for them, and to a server that never asks; they answer a challenge as the transport's own do.
  net::Url url = TRY(CheckRequest(request));
  std::string username = username_;
  std::string password = password_;
  if (url.user) {
    if (username.empty()) {
      username = url.user->name;
      password = url.user->password.value_or("");
    }
    url.user.reset();
    first.url = url.ToString();
  }
  ClientRequest second = first;

  StreamedReply reply = TRY(inner_->RoundTrip(context, first));
  if (reply.status != kUnauthorized) return reply;
  const std::vector<std::string_view> values = reply.headers.GetAll("WWW-Authenticate");
  // Without challenges the answer is the caller's to read.
  if (values.empty()) return reply;
  std::vector<Challenge> challenges;
  for (const std::string_view value : values) {
    if (Result<Challenge> challenge = Challenge::Parse(value)) {
      challenges.push_back(std::move(*challenge));
    }
  }
  Drain(reply);

  const Challenge* chosen = nullptr;
  for (const Challenge& challenge : challenges) {
    if (challenge.scheme == "Digest") {
      chosen = &challenge;
      break;
    }
    chosen = &challenge;  // The last Basic one, unless a Digest one comes.
  }
  if (chosen == nullptr) return kErrBadChallenge;

  if (chosen->scheme == "Basic") {
    second.headers.Set("Authorization", BasicAuthorization(username, password));
  } else {
    // The digest covers the target as the request line carries it, escapes included.
    second.headers.Set("Authorization", TRY(AnswerDigest(*chosen, username, password,
                                                         request.method, url.Target())));
  }
  return inner_->RoundTrip(context, second);
}

}  // namespace velmor::http

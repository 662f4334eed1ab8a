// Keeps secrets out of the log. Every entry passes through here on its way to the appenders, so a
// program that logs a request's address, a body or a header shows neither the secret nor the way
// to it, wherever that text ends up.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::log {

// What stands in a log in place of a secret.
inline constexpr std::string_view kHiddenSecret = "****";

// The hub's temporary addresses lie below this path. The segment after it is all that a client
// needs to fetch the file, so it is a secret wherever it is written.
inline constexpr std::string_view kTemporaryUrlPath = "/api/v1/tempurl/";

// `text` with kHiddenSecret in place of each secret that it shows, or none when it shows none:
// - the string value of a JSON key that ends, in any letter case, in "assword", "pwd", "oken",
//   "ecret", "credential", "rivatekey" or "pikey" ("password", "encpwd", "accessToken",
//   "CLIENTSECRET", "apiKey"), also where the JSON stands quoted in a text, with a backslash before
//   each quote;
// - the value of a query or form parameter whose name ends, in any letter case, in "password",
//   "passwd", "pwd", "token", "secret", "apikey", "api_key", "credential" or "signature", or is
//   "key" or "sig";
// - the value of an Authorization header (but for the word that names its scheme), and a bearer
//   token;
// - the value of a Cookie or Set-Cookie header;
// header names, too, in any letter case;
// - the password of a URL, as net::RedactPasswords() hides it ("mqtt://user:xxxxx@host");
// - the segment that follows kTemporaryUrlPath, also where the path is written in another way that
//   a server may take as the same: "/API/v1/%74empurl//8f2c", "/api%2Fv1%2Ftempurl%2F8f2c", or
//   under another route, as "/hub/api/v1/tempurl/8f2c";
// - the body of a private key in PEM.
// A value that is a row of stars already counts as hidden. Values of another kind and everything
// outside the hidden values stay as they are; a value whose end is missing is hidden to the end of
// the text.
std::optional<std::string> HideSecrets(std::string_view text);

}  // namespace velmor::log

// Hides secrets in request bodies before they are logged.

#pragma once

#include <string>
#include <string_view>

namespace velmor::admin {

// Replaces by "****" the JSON string value of every key that ends in "assword", "pwd", "oken",
// "Credential" or "rivateKey" ("password", "encpwd", "accessToken", "blockchainCredential",
// "privateKey"). Values of another
// kind, and everything outside the masked values, stay as they are; a value without its closing
// quote is masked to the end.
std::string HideSecretValues(std::string_view text);

}  // namespace velmor::admin

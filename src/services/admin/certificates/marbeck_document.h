// The control manager's configuration document, of which the service switches two members: the
// client certificates ("Client" "UseClientCertificates") and external authentication ("Auth"
// "UseExternalAuth"). It is read and written as a generic document, so that every other member
// keeps its value. The control manager takes the document's names in any letter case, a later
// spelling overriding an earlier one, and the switches read and write them alike. The service keeps
// a copy in its own "config.json", where its start reads the external authentication.

#pragma once

#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::admin {

// The document; an empty object when there is no file. Fails when it cannot be read or is no
// JSON object.
Result<Value> LoadMarbeckConf();

// Writes the document, keys in ascending order and four blanks of indent, to the control
// manager's file, then, when that worked, to the service's "config.json". The copy keeps the
// "httpPort" and "httpsPort" that the service's file held, which the service listens on.
Status SaveMarbeckConf(const Value& document);

// `section` `member` of the document as the control manager reads it: false when either is
// missing or the member no boolean.
Result<bool> GetMarbeckSwitch(std::string_view section, std::string_view member);

// Sets `section` `member` in every spelling that the document has, or adds them as named, making
// a section an object when it is none, and saves, holding the document from its read to its write
// against every other switch of this process.
Status SetMarbeckSwitch(std::string_view section, std::string_view member, bool on);

}  // namespace velmor::admin

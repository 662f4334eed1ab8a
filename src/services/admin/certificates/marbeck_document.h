// The control manager's configuration document, of which the service switches two members: the
// client certificates ("Client" "UseClientCertificates") and external authentication ("Auth"
// "UseExternalAuth"). It is read and written as a generic document, so that every other member
// keeps its value. The control manager takes the document's names in any letter case, a later
// spelling overriding an earlier one, and the switches read and write them alike. The service keeps
// a copy in its own "config.json", where its start reads the external authentication.

#pragma once

#include <string_view>

#include "base/result.h"

namespace velmor::admin {

// `section` `member` of the document as the control manager reads it: false when either is
// missing or the member no boolean.
Result<bool> GetMarbeckSwitch(std::string_view section, std::string_view member);

// Sets `section` `member` in every spelling that the document has, or adds them as named, making
// a section an object when it is none, and saves, holding the document from its read to its write
// against every other switch of this process. Then writes the document as it is by then to the
// service's "config.json", keeping the "httpPort" and "httpsPort" that the service's file held,
// which the service listens on.
Status SetMarbeckSwitch(std::string_view section, std::string_view member, bool on);

}  // namespace velmor::admin

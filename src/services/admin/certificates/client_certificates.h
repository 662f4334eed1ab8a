// The client certificates that the control manager accepts from its callers when its switch is on:
// one file each in the client certificate folder, among them copies of users' certificates.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace velmor::admin {

// "Client" "UseClientCertificates" of the control manager's document, which it reads at its start.
Result<bool> TestClientCertEnabled();
Status SetClientCert(bool enabled);

// The names of the folder's entries in ascending byte order; none while there is no folder.
Result<std::vector<std::string>> ListClientCertFiles();

// Stores `content` under `name`, replacing a file of that name, and makes the folder when it is
// missing; the file appears whole or not at all. A name that is no plain file name fails with
// kErrOutsideFolder.
Status AddClientCertFile(std::string_view name, Reader& content);

// Fails with kErrNotFound when there is no such file, and with kErrOutsideFolder for a name that is
// no plain file name.
Status RemoveClientCertFile(std::string_view name);

// Copies the certificate of user `username` (its ".cer" file among the users' certificates) into
// the client certificates, or with `deleted` removes it from them.
Status UpdateUserCert(std::string_view username, bool deleted);

}  // namespace velmor::admin

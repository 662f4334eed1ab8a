// The service's own server certificate, kept in the certificate folder: the pair that HTTPS
// serves, its backup from the last replacement, and "certnames.dat", the names under which an
// installed pair was uploaded.

#pragma once

#include "base/result.h"

namespace velmor::admin {

// Removes the server pair and its backup, and empties the upload names ("{}"). A file that cannot
// be removed is passed over, so this never fails; the service serves the shipped default pair
// from its next start. Not safe to run beside another change of the pair.
Status RevokeCoordinatorCertFiles();

}  // namespace velmor::admin

// The failures that camera kinds share.

#pragma once

#include "base/error.h"

namespace velmor::video {

// A camera refused the credentials. WrongUsernamePassword() is the error to return; callers
// recognise it by this kind, also where another error wraps it.
inline constexpr ErrorKind kErrWrongUsernamePassword{
    "The provided credentials for the camera are incorrect or not authorized. Please review the "
    "username and password and attempt the operation again."};
Error WrongUsernamePassword();

// `error` with "xxxxx" for the password of every URL that its text quotes: a stream URL that
// does not parse comes back whole in the error, credentials and all.
Error WithoutPasswords(const Error& error);

inline constexpr ErrorKind kErrUnauthorized{"unauthorized"};
inline constexpr ErrorKind kErrImageFileNotFound{"image file not found"};
// The answer to a stream request for a camera that is not VideoCapable.
inline constexpr ErrorKind kErrVideoStreamingNotSupported{"video streaming not supported"};

}  // namespace velmor::video

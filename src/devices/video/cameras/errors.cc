#include "devices/video/cameras/errors.h"

#include "platform/rest/app_error.h"

namespace velmor::video {

Error WrongUsernamePassword() {
  static const Error kError = MakeError({.code = kCodeUnauthorized,
                                         .title = "Sender not authorized",
                                         .message = std::string(kErrWrongUsernamePassword.text)})
                                  .WithKind(kErrWrongUsernamePassword);
  return kError;
}

}  // namespace velmor::video

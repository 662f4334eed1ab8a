/*
 * Builds the shared credentials failure once and hides passwords in error texts.
 */
#include "devices/video/cameras/errors.h"

#include "net/url.h"
#include "platform/rest/app_error.h"

namespace velmor::video {

Error WrongUsernamePassword() {
  static const Error kError = MakeError({.code = kCodeUnauthorized,
                                         .title = "Sender not authorized",
                                         .message = std::string(kErrWrongUsernamePassword.text)})
                                  .WithKind(kErrWrongUsernamePassword);
  return kError;
}

Error WithoutPasswords(const Error& error) {
  std::string text = net::RedactPasswords(error.Text());
  // When nothing was replaced, the error is returned as it came; otherwise only its text is
  // exchanged.
  return text == error.Text() ? error : error.WithText(std::move(text));
}

}  // namespace velmor::video

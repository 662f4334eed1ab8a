// The executors of this family.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

// Sends the payload in one HTTP request, and gives the reply's body with its status and headers.
Outcome HttpRequest(Helper& helper, Payload& input);

// Sends the payload as the text of a mail, and hands it on.
Outcome MailSend(Helper& helper, Payload& input);

}  // namespace velmor::action

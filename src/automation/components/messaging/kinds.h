// The executors of this family, and what they share.

#pragma once

#include <string>
#include <string_view>

#include "automation/engine/contract/component.h"
#include "automation/web/request.h"

namespace velmor::action {

Outcome SlackPostMessage(Helper& helper, Payload& input);
Outcome SlackFilesUpload(Helper& helper, Payload& input);
Outcome LinePush(Helper& helper, Payload& input);
Outcome LineWorks(Helper& helper, Payload& input);
Outcome Chatwork(Helper& helper, Payload& input);
Outcome TwilioSms(Helper& helper, Payload& input);
Outcome TeamsSendMessage(Helper& helper, Payload& input);

// Whether "MessageInputMode" takes the message from the payload.
bool UsesPayload(const Properties& properties);

// A request of the component's "Timeout", in milliseconds, without repetitions, that follows only
// a redirect to the same server over HTTPS that keeps the method and the body.
web::Request NewMessageRequest(const Helper& helper, std::string method, std::string url);

// Fails for an upload address that a service handed out and that is not HTTPS: the token that goes
// with the upload would cross the network in the clear.
Status CheckUploadAddress(std::string_view url);

// The reply's body as a JSON object; anything else fails.
Result<Value> DecodeObject(std::string_view body);

// "http error status code: 500", with `detail` after it unless that is absent.
Error StatusError(int status);
Error StatusError(int status, std::string_view detail);

}  // namespace velmor::action

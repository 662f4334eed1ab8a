#include "net/http/request_memory.h"

#include "net/http/status.h"

namespace velmor::http {

RequestMemory::RequestMemory() : account_(MemoryAccount::Open(MemoryRoom::Process())) {
  scope_.emplace(account_);
}

RequestMemory::~RequestMemory() = default;

Response RequestMemory::Refusal() {
  return DefaultErrorResponse(WithStatus(kServiceUnavailable, Error(kErrMemoryRoomFull)));
}

void RequestMemory::Settle(Response& response) {
  if (account_ == nullptr) return;
  const Status ended = account_->Check();
  if (ended) return;
  scope_.reset();
  const int status = ended.error().Is(kErrTooLarge) ? kContentTooLarge : kServiceUnavailable;
  // What the handler made of a success, its body above all, goes now, and so does an error that
  // says nothing, as a relay's whose own request was ended: the refusal names its cause.
  const bool says_nothing = response.body.empty() && !response.producer;
  if (response.status < kBadRequest || says_nothing) {
    response = DefaultErrorResponse(WithStatus(status, ended.error()));
  } else {
    response.status = status;
  }
}

}  // namespace velmor::http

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
  if (response.status < kBadRequest) {
    // What the handler made, its body above all, goes now.
    response = DefaultErrorResponse(WithStatus(status, ended.error()));
  } else {
    response.status = status;
  }
}

}  // namespace velmor::http

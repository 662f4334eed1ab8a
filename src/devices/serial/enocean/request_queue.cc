/*
 * Carries requests through a bounded queue to a single writer task and hands responses back in
 * order of writing. Exchange and Post both wrap a request in a Pending, RequestLoop takes it out,
 * Write enters it in ongoing_, and HandleResponse pairs the oldest entry with the next response.
 * The mutex guards ongoing_ alone and is not held during the write to the port.
 */
#include "devices/serial/enocean/request_queue.h"

#include <fmt/format.h>

#include <iostream>
#include <utility>
#include <vector>

#include "platform/log/log.h"

namespace velmor::enocean {

Status RequestQueue::Start() {
  return writer_.Spawn(std::bind_front(&RequestQueue::RequestLoop, this));
}

void RequestQueue::Stop() {
  queued_.Close();
  writer_.Stop();
}

Result<esp::Response> RequestQueue::Exchange(const Context& context, esp::Request request) {
  // One limit covers both the wait for a place in the queue and the wait for the response: 3 s
  // spent on the first leave 2 s for the second.
  const Context limited = context.WithTimeout(kRequestTimeout);
  const std::shared_ptr<Pending> pending = NewPending(std::move(request));
  if (queued_.Send(limited, pending)) {
    if (Result<esp::Response> response = pending->response.Receive(limited)) return response;
  }

  // Checks the caller's context and not the limited one, so a cancelled caller gets its own error
  // and everything else becomes a timeout.
  TRY(context.Check());
  return kErrRequestTimeout;
}

void RequestQueue::Post(esp::Request request) { queued_.TrySend(NewPending(std::move(request))); }

void RequestQueue::HandleResponse(esp::Response response) {
  const std::lock_guard lock(mutex_);
  // Must come before the front is taken, or the response would go to a request that has given up.
  DropExpired();
  if (ongoing_.empty()) {
    std::cout << "skip\n" << std::flush;
    return;
  }

  // The channel has room for one response and the entry is removed right after, so this does not
  // block the read loop even when nobody receives.
  ongoing_.front()->response.TrySend(std::move(response));
  ongoing_.pop_front();
}

std::shared_ptr<RequestQueue::Pending> RequestQueue::NewPending(esp::Request request) const {
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  // Time spent in the queue counts too, since the deadline starts here and not at the write.
  pending->deadline = clock_.Elapsed() + kRequestTimeout;
  return pending;
}

void RequestQueue::RequestLoop(const Context& context) {
  while (const Result<std::shared_ptr<Pending>> pending = queued_.Receive(context)) {
    if (const Status written = Write(context, *pending); !written) {
      log::Error("EnOcean Receiver - Failed to send request: {}", written.error());
    }
    // The pause follows failed writes as well.
    if (!clock_.Sleep(context, kPause)) return;
  }
}

Status RequestQueue::Write(const Context& context, const std::shared_ptr<Pending>& pending) {
  const esp::Request& request = pending->request;
  // As uint8_t the bytes are logged as numbers from 0 to 255 and not as characters.
  const std::vector<uint8_t> numbers(request.bytes.begin(), request.bytes.end());
  log::Trace("EnOcean Receiver - Send {}: [{}]", esp::ToString(request.type),
             fmt::to_string(fmt::join(numbers, " ")));

  // Entered first, since the response may come before the write returns.
  {
    const std::lock_guard lock(mutex_);
    DropExpired();
    ongoing_.push_back(pending);
  }

  Status written = core_.Write(context, request.bytes);
  if (!written) {
    const std::lock_guard lock(mutex_);
    // Removes this very entry, and does nothing if it has already been answered or has expired.
    std::erase(ongoing_, pending);
  }
  return written;
}

void RequestQueue::DropExpired() {
  const Duration now = clock_.Elapsed();
  std::erase_if(ongoing_, [now](const auto& pending) { return pending->deadline <= now; });
}

}  // namespace velmor::enocean

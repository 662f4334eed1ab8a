#include "devices/mqtt/subscriptions/reading_queue.h"

#include "base/utf8.h"
#include "platform/log/log.h"

namespace velmor::mqtt_manager {
namespace {

constexpr Duration kDrainTime = 5s;
constexpr size_t kPreviewSize = 32;

}  // namespace

ReadingQueue::~ReadingQueue() {
  received_.Close();
  task_.Wait(Context().WithTimeout(kDrainTime)).Ignore();  // A post that is cut short says so.
}

Status ReadingQueue::Start() {
  return task_.Spawn([this](const Context& context) {
    while (const Result<Received> received = received_.Receive(context)) {
      for (const Feed& feed : received->subscription->feeds) {
        PostDatareadings(context, feed, received->payload);
      }
    }
  });
}

Status ReadingQueue::Add(const Context& context, std::shared_ptr<const Subscription> subscription,
                         mqtt::Message message) {
  Received received{std::move(subscription), Blob{std::move(message.payload)}};
  if (Result<Semaphore::Permit> place = places_.Acquire(context)) {
    received.place = std::move(*place);
  } else if (message.qos == 1) {
    return place.error();
  }
  return received_.Send(context, std::move(received));
}

void ReadingQueue::PostDatareadings(const Context& context, const Feed& feed,
                                    const Value& payload) const {
  readings::Datareadings reading = readings::NewDatareadings(OriginOf(feed.device));
  if (const Status converted = reading.SetData(feed.data_type, payload); !converted) {
    log::Info("{}: received message", feed.device.name);
    log::Error("postDatareadings: error occureed on SetData: {}", converted.error());
    return;
  }

  log::Info("{}: received message [{}]", feed.device.name, Preview(reading.data));
  if (const auto posted = trigger_manager_.PostJson(context, reading); !posted) {
    log::Error("postDatareadings: failed to post: {}", posted.error());
  }
}

std::string Preview(std::string_view text) {
  std::string preview;
  for (size_t offset = 0; offset < text.size() && offset < kPreviewSize;) {
    const utf8::Character character = utf8::DecodeFirst(text.substr(offset));
    utf8::Append(preview, utf8::IsPrintable(character.code) ? character.code : U'.');
    offset += character.size;
  }
  return preview;
}

}  // namespace velmor::mqtt_manager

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
    while (const Result<std::deque<Received>> batch = received_.ReceiveAll(context)) {
      PostDatareadings(context, *batch);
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

void ReadingQueue::PostDatareadings(const Context& context,
                                    const std::deque<Received>& batch) const {
  std::vector<readings::Datareadings> made;
  for (const Received& received : batch) {
    for (const Feed& feed : received.subscription->feeds) {
      readings::Datareadings reading = readings::NewDatareadings(OriginOf(feed.device));
      if (const Status converted = reading.SetData(feed.data_type, received.payload); !converted) {
        log::Info("{}: received message", feed.device.name);
        log::Error("postDatareadings: error occureed on SetData: {}", converted.error());
        continue;
      }
      log::Info("{}: received message [{}]", feed.device.name, Preview(reading.data));
      made.push_back(std::move(reading));
    }
  }
  if (made.size() > 1) {
    // The trigger manager takes all or none of them. When it refuses some, each is posted alone, so
    // that the others are stored and the refusal tells which.
    const auto posted = trigger_manager_.PostJson(context, made);
    if (posted) return;
    if (posted.error().As<peer::RefusalDetail>() == nullptr) {
      log::Error("postDatareadings: failed to post: {}", posted.error());
      return;
    }
  }
  for (const readings::Datareadings& reading : made) {
    const auto posted = trigger_manager_.PostJson(context, reading);
    if (!posted) log::Error("postDatareadings: failed to post: {}", posted.error());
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

#include "devices/mqtt/subscriptions/reading_queue.h"

#include "base/utf8.h"
#include "net/http/media_type.h"
#include "platform/log/log.h"
#include "platform/rest/body_bounds.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

constexpr Duration kDrainTime = 5s;
constexpr size_t kPreviewSize = 32;

// The readings of a list that the trigger manager did not store, to be posted again one by one: so
// that the refusal of one tells which, and those of the list that are stored are not stored twice.
// A list refused as bad was not taken at all. Without the trigger manager's word on which it
// stored, every reading is posted again: better twice than lost.
std::vector<size_t> NotStored(const peer::RefusalDetail& refusal, size_t count) {
  std::vector<size_t> not_stored;
  const Result<readings::DatareadingsRefusal> told =
      json::Decode<readings::DatareadingsRefusal>(refusal.body);
  if (!told || told->not_stored.empty()) {
    for (size_t position = 0; position < count; ++position) not_stored.push_back(position);
    return not_stored;
  }
  for (const uint64_t position : told->not_stored) {
    if (position < count) not_stored.push_back(position);
  }
  return not_stored;
}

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
  // Each reading is encoded as the posts go, and a post holds no more than the trigger manager
  // takes of one: the escapes of a text make a reading up to six times its message, and a batch of
  // eight messages of a megabyte for four devices was encoded whole into one post of 190 MB.
  std::vector<std::string> encoded;
  size_t size = 0;
  for (const readings::Datareadings& reading : made) {
    Result<std::string> text = json::Encode(reading, {.max_size = kMaxReadingsBody});
    if (!text) {
      log::Error("postDatareadings: failed to post: {}", text.error());
      continue;
    }
    if (!encoded.empty() && size + text->size() + encoded.size() + 2 > kMaxReadingsBody) {
      PostEncoded(context, encoded);
      encoded.clear();
      size = 0;
    }
    size += text->size();
    encoded.push_back(std::move(*text));
  }
  if (!encoded.empty()) PostEncoded(context, encoded);
}

void ReadingQueue::PostEncoded(const Context& context,
                               const std::vector<std::string>& encoded) const {
  std::vector<size_t> alone;
  if (encoded.size() > 1) {
    std::string list = "[";
    for (const std::string& reading : encoded) {
      if (list.size() > 1) list += ',';
      list += reading;
    }
    list += ']';
    const auto posted = trigger_manager_.Post(context, http::kJsonType, std::move(list));
    if (posted) return;
    const auto* refusal = posted.error().As<peer::RefusalDetail>();
    if (refusal == nullptr) {
      log::Error("postDatareadings: failed to post: {}", posted.error());
      return;
    }
    alone = NotStored(*refusal, encoded.size());
  } else {
    alone.push_back(0);
  }
  for (const size_t position : alone) {
    const auto posted = trigger_manager_.Post(context, http::kJsonType, encoded[position]);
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

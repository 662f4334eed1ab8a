/*
 * Keeps a flat list of registrations, each tied to its session, and answers a lookup by trying the
 * entries one after another. Changes hold the lock alone, while lookups share it. A delivery owns
 * a reference to its session, so the caller can send after the lock is released.
 */
#include "platform/bus/directory.h"

#include <mutex>

#include "platform/bus/wire.h"

namespace velmor::bus {

std::optional<Delivery> Directory::Entry::Match(Interest interest, std::string_view topic) const {
  if (registration.interest != interest) return std::nullopt;
  const std::optional<TopicVariables> variables = registration.topic.Match(topic);
  if (!variables) return std::nullopt;

  Value headers =
      CommandHeaders(interest == Interest::kSubscription ? Command::kPublish : Command::kRequest);
  headers.Set(key::kId, registration.id);
  if (!registration.topic.IsLiteral()) headers.Set(key::kVariables, EncodeVariables(*variables));
  return Delivery{session, std::move(headers)};
}

void Directory::Add(const std::shared_ptr<mux::Session>& session,
                    const std::vector<Registration>& registrations) {
  const std::lock_guard lock(mutex_);
  // Checked under the lock, so a Remove() that follows a later end of the session finds these
  // entries.
  if (session->HasEnded()) return;
  for (const Registration& registration : registrations) {
    entries_.push_back({session, registration});
  }
}

void Directory::Remove(const mux::Session& session) {
  const std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.session.get() == &session; });
}

std::vector<Delivery> Directory::FindSubscribers(std::string_view topic) const {
  std::vector<Delivery> deliveries;
  const std::shared_lock lock(mutex_);
  for (const Entry& entry : entries_) {
    // A session with two matching registrations gets two deliveries, told apart by their id
    // header.
    if (std::optional<Delivery> delivery = entry.Match(Interest::kSubscription, topic)) {
      deliveries.push_back(std::move(*delivery));
    }
  }
  return deliveries;
}

std::optional<Delivery> Directory::FindHandler(std::string_view topic, const Value& values) const {
  const std::shared_lock lock(mutex_);
  for (const Entry& entry : entries_) {
    std::optional<Delivery> delivery = entry.Match(Interest::kHandler, topic);
    // An entry that matches the topic but refuses the values is passed over, so a later one can
    // still take the request.
    if (delivery && entry.registration.Accepts(values)) return delivery;
  }
  return std::nullopt;
}

}  // namespace velmor::bus

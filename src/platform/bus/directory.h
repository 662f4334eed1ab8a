// The broker's record of who wants which messages.

#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "platform/bus/mux/session.h"
#include "platform/bus/registration.h"

namespace velmor::bus {

// Where a message is to go, and the headers that it gets there.
struct Delivery {
  std::shared_ptr<mux::Session> session;
  Value headers;
};

// Entries are searched in the order of their registration. Safe to use from any thread.
class Directory {
 public:
  // Adds nothing when the session has ended, since nobody would remove it again.
  void Add(const std::shared_ptr<mux::Session>& session,
           const std::vector<Registration>& registrations);

  // Removes the entries of a session that has ended.
  void Remove(const mux::Session& session);

  std::vector<Delivery> FindSubscribers(std::string_view topic) const;
  std::optional<Delivery> FindHandler(std::string_view topic, const Value& values) const;

 private:
  struct Entry {
    std::optional<Delivery> Match(Interest interest, std::string_view topic) const;

    std::shared_ptr<mux::Session> session;
    Registration registration;
  };

  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace velmor::bus

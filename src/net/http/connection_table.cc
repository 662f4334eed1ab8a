/*
 * Keeps the count of a server's connections within bounds and holds the idle ones for a single
 * polling thread. Admit() enters a connection in three places, a list per client, a list by age
 * and a map of entries, which change together under one mutex. Park() gives ownership to the entry
 * and registers the descriptor with epoll under a fresh serial. Poll() then hands the connection
 * to the resume callback or lets it expire. Connections taken out are destroyed only once the
 * mutex is free, since their destructor comes back through Leave().
 */
#include "net/http/connection_table.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

#include "net/http/connection.h"

namespace velmor::http {
namespace {

constexpr int kEventsAtOnce = 256;
// Keeps the poller from spinning when its wait fails at once, time after time.
constexpr Duration kFailurePause = 50ms;
// Marks the poller's own wake-up event among the connections' events.
constexpr uint64_t kWakeSerial = 0;

}  // namespace

ConnectionTable::ConnectionTable(Limits limits, Resume resume)
    : limits_(limits), resume_(std::move(resume)) {}

ConnectionTable::~ConnectionTable() { Close(); }

bool ConnectionTable::Admit(Connection& connection, const std::optional<net::IpAddress>& client) {
  Shed shed;  // Destroyed after the lock, since a connection's destructor takes it.
  const std::lock_guard lock(mutex_);
  if (closed_) return false;
  const auto own = clients_.find(client);
  if (own != clients_.end() && own->second.size() >= limits_.per_client) {
    // Shedding one of the client's own connections also lowers the total, so that bound needs no
    // check of its own here.
    if (!ShedFirst(own->second, shed) && !ShedSlowestBody(own->second)) return false;
  } else if (entries_.size() >= limits_.total && !ShedFirst(order_, shed) &&
             !ShedSlowestBody(order_)) {
    return false;
  }
  // Shedding may have removed the client's list.
  const auto found = clients_.try_emplace(client).first;
  // With a bound of 1 per client, shedding empties the list and Forget() erases it from the map,
  // so `own` may dangle by now; only `found` is used.
  entries_.emplace(&connection,
                   Entry{.client = found,
                         .position = found->second.insert(found->second.end(), &connection),
                         .age = order_.insert(order_.end(), &connection)});
  return true;
}

void ConnectionTable::Leave(const Connection& connection) {
  const std::lock_guard lock(mutex_);
  const auto entry = entries_.find(&connection);
  if (entry != entries_.end()) Forget(entry);
}

void ConnectionTable::Park(std::unique_ptr<Connection> connection, Deadline deadline) {
  std::unique_lock lock(mutex_);
  const auto entry = entries_.find(connection.get());
  // No entry is left when the connection was shed while its thread still held it.
  if (closed_ || entry == entries_.end() || !StartPoller()) {
    lock.unlock();
    return;  // Closes it.
  }
  // Serials start at 1, clear of the wake-up event's 0, and are not reused, so a late event cannot
  // be taken for another connection's.
  const uint64_t serial = ++last_serial_;
  epoll_event event{.events = EPOLLIN | EPOLLRDHUP, .data = {.u64 = serial}};
  if (epoll_ctl(poller_.Get(), EPOLL_CTL_ADD, connection->Descriptor(), &event) < 0) {
    lock.unlock();
    return;
  }
  parked_.emplace(serial, connection.get());
  deadlines_.emplace(deadline, serial);
  entry->second.serial = serial;
  entry->second.deadline = deadline;
  entry->second.parked = std::move(connection);
  // If the poller sleeps until second 10, a deadline at second 5 must wake it, while one at 20 can
  // wait for its next pass.
  if (deadline < poller_wakes_at_) Wake();
}

void ConnectionTable::Close() {
  Shed closed;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [connection, entry] : entries_) {
      if (entry.parked) closed.push_back(Unpark(entry));
    }
  }
  // Stopped without the mutex, which the poller itself takes on each pass.
  poller_task_.Stop();
}

size_t ConnectionTable::Size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t ConnectionTable::ParkedSize() const {
  const std::lock_guard lock(mutex_);
  return parked_.size();
}

// The oldest connections come first; those that serve a request are passed over.
bool ConnectionTable::ShedFirst(const std::list<const Connection*>& candidates, Shed& shed) {
  for (const Connection* connection : candidates) {
    const auto entry = entries_.find(connection);
    if (entry->second.parked) {
      // Moved out before Forget() erases the entry that owns it, as destroying it there would lock
      // the mutex twice.
      shed.push_back(Unpark(entry->second));
    } else if (!connection->Shed()) {
      continue;
    }
    Forget(entry);
    // The loop must end here: Forget() has changed the list it walks, and may have destroyed it.
    return true;
  }
  return false;
}

// A body that comes slowly holds its connection as long as one that stops, and a client can make
// as many as it likes: a newcomer takes the place of the slowest, rather than be turned away.
bool ConnectionTable::ShedSlowestBody(const std::list<const Connection*>& candidates) {
  std::vector<std::pair<double, const Connection*>> reading;
  for (const Connection* connection : candidates) {
    if (const std::optional<double> rate = connection->BodyRate()) {
      reading.emplace_back(*rate, connection);
    }
  }
  // Slowest first: of the rates 50, 900 and 10, the 10 is tried first, then the 50 if that one is
  // no longer being served.
  std::sort(reading.begin(), reading.end());
  for (const auto& [rate, connection] : reading) {
    if (!connection->ShedServing()) continue;  // It has come whole since.
    Forget(entries_.find(connection));
    return true;
  }
  return false;
}

// The entry holds the iterators into both lists, so it goes last. A parked connection must be
// unparked beforehand.
void ConnectionTable::Forget(std::unordered_map<const Connection*, Entry>::iterator entry) {
  const Clients::iterator client = entry->second.client;
  client->second.erase(entry->second.position);
  if (client->second.empty()) clients_.erase(client);
  order_.erase(entry->second.age);
  entries_.erase(entry);
}

// The entry itself stays, so a resumed connection still counts against the bounds. The descriptor
// leaves epoll because it stays open and would go on reporting unread input.
std::unique_ptr<Connection> ConnectionTable::Unpark(Entry& entry) {
  epoll_ctl(poller_.Get(), EPOLL_CTL_DEL, entry.parked->Descriptor(), nullptr);
  parked_.erase(entry.serial);
  deadlines_.erase({entry.deadline, entry.serial});
  entry.serial = 0;
  return std::move(entry.parked);
}

Status ConnectionTable::StartPoller() {
  if (poller_) return {};
  Descriptor poller(epoll_create1(EPOLL_CLOEXEC));
  if (!poller) return SystemError("epoll_create1", errno);
  Descriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return SystemError("eventfd", errno);
  epoll_event event{.events = EPOLLIN, .data = {.u64 = kWakeSerial}};
  if (epoll_ctl(poller.Get(), EPOLL_CTL_ADD, wake.Get(), &event) < 0) {
    return SystemError("epoll_ctl", errno);
  }
  poller_ = std::move(poller);
  wake_ = std::move(wake);
  const Status started = poller_task_.Spawn([this](const Context& context) { Poll(context); });
  // An empty `poller_` lets the next Park() try again.
  if (!started) poller_.Reset();
  return started;
}

void ConnectionTable::Wake() const { eventfd_write(wake_.Get(), 1); }

void ConnectionTable::Poll(const Context& context) {
  while (!context.Done()) {
    Deadline until = kNoDeadline;
    {
      const std::lock_guard lock(mutex_);
      if (!deadlines_.empty()) until = deadlines_.begin()->first;
      poller_wakes_at_ = until;
    }
    // The epoll descriptor turns readable when any event is pending, so this one wait covers
    // clients, wake-ups, the earliest deadline and cancellation.
    const Status ready = context.WaitForDescriptor(poller_.Get(), POLLIN, until);
    if (context.Done()) return;
    if (!ready && !ready.Is(kErrDeadlineExceeded)) {
      context.Sleep(kFailurePause).Ignore();
      continue;
    }

    epoll_event events[kEventsAtOnce];
    // Does not block; events beyond the array's size stay pending for the next pass.
    const int count = epoll_wait(poller_.Get(), events, kEventsAtOnce, 0);
    Shed resumed;
    Shed expired;
    {
      const std::lock_guard lock(mutex_);
      for (int index = 0; index < count; ++index) {
        if (events[index].data.u64 == kWakeSerial) {
          eventfd_t ignored = 0;
          eventfd_read(wake_.Get(), &ignored);
          continue;
        }
        const auto found = parked_.find(events[index].data.u64);
        if (found == parked_.end()) continue;
        resumed.push_back(Unpark(entries_.find(found->second)->second));
      }
      const Deadline now = std::chrono::steady_clock::now();
      // Events were handled first, so a client that sent something just as its deadline passed is
      // resumed, not closed.
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        const Connection* connection = parked_.at(deadlines_.begin()->second);
        expired.push_back(Unpark(entries_.find(connection)->second));
      }
    }
    // Called without the mutex, which parking or destroying the connection would need.
    for (std::unique_ptr<Connection>& connection : resumed) resume_(std::move(connection));
  }
}

}  // namespace velmor::http

/*
 * Browses for a service by asking every joined multicast group and collecting the answers. Find
 * starts one receiving task per group; these decode packets and pass the records through one
 * channel to the calling thread. Only that thread touches the Directory, which joins the records
 * and decides what the next round asks.
 */
#include "net/mdns/browser.h"

#include <array>

#include "base/channel.h"
#include "base/task.h"
#include "base/text.h"

namespace velmor::mdns {
namespace {

constexpr uint16_t kPort = 5353;
constexpr std::string_view kGroups[] = {"224.0.0.251", "ff02::fb"};
constexpr size_t kMaxPacketSize = 9000;
constexpr size_t kQueuedResponses = 64;
constexpr Duration kQueryInterval = 1s;

Status ReceiveResponses(const Context& context, const net::UdpSocket& socket,
                        Channel<std::vector<Record>>& responses) {
  std::array<char, kMaxPacketSize> buffer;
  while (!context.Done()) {
    // A packet that does not decode is skipped, while a failure of the socket ends the task.
    Result<std::vector<Record>> records = DecodeResponse(TRY(socket.Receive(context, buffer)).data);
    if (records) TRY(responses.Send(context, std::move(*records)));
  }
  return {};
}

}  // namespace

Result<Browser> Browser::Open() {
  Browser browser;
  std::optional<Error> failure;
  for (const std::string_view address : kGroups) {
    const net::Endpoint group{*net::IpAddress::Parse(address), kPort};
    if (Result<net::UdpSocket> socket = net::UdpSocket::JoinGroup(group)) {
      browser.memberships_.push_back({group, std::move(*socket)});
    } else {
      // Tolerated while another group can be joined. If none can, every turn has come through
      // here, so `failure` is set below.
      failure = socket.error();
    }
  }
  if (browser.memberships_.empty()) return *failure;
  return browser;
}

Result<std::optional<ServiceEntry>> Browser::Find(
    const Context& context, std::string_view service,
    const std::function<bool(const ServiceEntry&)>& wanted) const {
  // Declared before the task group, and so destroyed after it, because the tasks hold a reference
  // to it.
  Channel<std::vector<Record>> responses(kQueuedResponses);
  TaskGroup receivers(context);
  for (const Membership& membership : memberships_) {
    TRY(receivers.Spawn([&](const Context& receiving) {
      return ReceiveResponses(receiving, membership.socket, responses);
    }));
  }

  // Decoded names are in lower case, so the service must be too for the directory to match it.
  Directory directory(Split(AsciiLower(service), "."));
  while (!context.Done()) {
    TRY(Ask(context, directory));
    const Context round = context.WithTimeout(kQueryInterval);
    while (!round.Done()) {
      for (ServiceEntry& entry :
           directory.Add(responses.Receive(round).value_or(std::vector<Record>()))) {
        // An entry turned down here does not come back, since the directory gives each instance
        // once.
        if (wanted(entry)) return std::move(entry);
      }
    }
  }
  return std::nullopt;
}

Status Browser::Ask(const Context& context, const Directory& directory) const {
  const std::string query = EncodeQuery(directory.OpenQuestions());
  Status outcome = Error("not listening");
  for (const auto& [group, socket] : memberships_) {
    Status sent = socket.SendToGroup(context, query, group);
    // One group that took the query is enough: after a success the outcome stays, and otherwise
    // the last failure is told.
    if (!outcome) outcome = std::move(sent);
  }
  return outcome;
}

}  // namespace velmor::mdns

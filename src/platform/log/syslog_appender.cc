#include "platform/log/syslog_appender.h"

#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "base/host_name.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "net/interfaces.h"
#include "net/udp.h"
#include "platform/log/gatherer.h"

namespace velmor::log {
namespace {

constexpr size_t kMaxVersionSize = 32;
constexpr size_t kMaxNameSize = 32;
constexpr size_t kMaxCharacterSize = 4;
constexpr std::string_view kTimestampLayout = "2006-01-02T15:04:05.999999Z07:00";

int Severity(Level level) {
  switch (level) {
    case Level::kTrace:
    case Level::kDebug:
      return LOG_DEBUG;
    case Level::kInfo:
      return LOG_INFO;
    case Level::kWarn:
      return LOG_WARNING;
    case Level::kError:
      return LOG_ERR;
    default:
      return LOG_EMERG;
  }
}

bool IsToken(std::string_view text, size_t max_size) {
  return !text.empty() && text.size() <= max_size &&
         std::ranges::all_of(text, [](char c) { return c > ' ' && c <= '~'; });
}

std::string_view HeaderField(std::string_view text, size_t max_size) {
  return IsToken(text, max_size) ? text : "-";
}

void AppendParameter(std::string& out, std::string_view name, std::string_view value) {
  const auto is_forbidden = [](char c) { return c == '=' || c == ']' || c == '"'; };
  if (!IsToken(name, kMaxNameSize) || std::ranges::any_of(name, is_forbidden)) return;
  out.append(" ").append(name).append("=\"");
  // Runs of plain characters go in at once; find_first_of would search the set for each byte.
  const auto is_special = [](char c) { return c == '"' || c == '\\' || c == ']'; };
  while (true) {
    const auto special = std::ranges::find_if(value, is_special);
    out.append(value.begin(), special);
    if (special == value.end()) break;
    out.append({'\\', *special});
    value.remove_prefix(static_cast<size_t>(special - value.begin()) + 1);
  }
  out += '"';
}

// The parameters of the last element, in the order of their names. They are views of the entry's
// and the caller's texts, so that no line copies its fields.
class Parameters {
 public:
  using Parameter = std::pair<std::string_view, std::string_view>;

  explicit Parameters(const StructuredData* fields) {
    if (fields != nullptr) items_.assign(fields->begin(), fields->end());
  }

  // Replaces the value of a parameter of this name.
  void Set(std::string_view name, std::string_view value) { *Find(name) = {name, value}; }

  // Adds the parameter only if none has this name.
  void Add(std::string_view name, std::string_view value) { Find(name, value); }

  std::vector<Parameter>::const_iterator begin() const { return items_.begin(); }
  std::vector<Parameter>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<Parameter>::iterator Find(std::string_view name, std::string_view value = {}) {
    const auto found = std::ranges::lower_bound(items_, name, {}, &Parameter::first);
    if (found != items_.end() && found->first == name) return found;
    return items_.insert(found, {name, value});
  }

  std::vector<Parameter> items_;
};

// All that stands before the message. Elements and parameters are in the order of their names.
std::string FormatHeader(const SyslogOrigin& origin, const Entry& entry, int32_t sequence_id,
                         const Parameters& parameters) {
  std::string header = fmt::format(
      R"(<{}>1 {} {} {} {} {} [meta sequenceId="{}"][origin)", LOG_LOCAL5 | Severity(entry.level),
      FormatTime(entry.timestamp.Utc(), kTimestampLayout), HeaderField(origin.hostname, 255),
      HeaderField(origin.application, 48), HeaderField(origin.process_id, 128),
      HeaderField(entry.short_name, kMaxNameSize), sequence_id);
  if (!origin.ip_address.empty()) AppendParameter(header, "ip", origin.ip_address);
  AppendParameter(header, "software", "Velmor");
  if (!origin.version.empty()) AppendParameter(header, "swVersion", origin.version);

  header += R"(][timeQuality isSynced="0" tzKnown="1"][velmor@000000)";
  for (const auto& [name, value] : parameters) AppendParameter(header, name, EscapeControls(value));
  header += ']';
  return header;
}

// Cuts before a character where there is one nearby, so that each part is readable by itself.
std::vector<std::string_view> CutIntoParts(std::string_view message, size_t max_size) {
  std::vector<std::string_view> parts;
  while (message.size() > max_size) {
    size_t size = max_size;
    while (size > max_size - kMaxCharacterSize + 1 && (message[size] & 0xC0) == 0x80) --size;
    parts.push_back(message.substr(0, size));
    message.remove_prefix(size);
  }
  parts.push_back(message);
  return parts;
}

// The first IPv4 address that is no loopback, else the first such IPv6 address, else "".
std::string OwnIpAddress() {
  const Result<std::vector<net::InterfaceAddress>> addresses = net::ListInterfaceAddresses();
  if (!addresses) return "";

  std::string v6;
  for (const net::InterfaceAddress& address : *addresses) {
    if (address.ip.IsLoopback()) continue;
    if (address.ip.IsV4()) return address.ip.ToString();
    if (v6.empty()) v6 = address.ip.ToString();
  }
  return v6;
}

// Counts the entries of the whole process from 1, and begins again after the largest number.
int32_t NextSequenceId() {
  static std::atomic<uint64_t> count = 0;
  return static_cast<int32_t>(count++ % INT32_MAX + 1);
}

template <typename Outcome>
bool IsRefusal(const Outcome& sent) {
  return !sent && ErrorNumber(sent.error()) == ECONNREFUSED;
}

// The socket to the logs manager. A refusal tells of an earlier datagram that nobody took, and
// keeps the datagram at hand from being sent; that one is sent once more.
class LogsManagerSocket : public Sink {
 public:
  explicit LogsManagerSocket(net::UdpSocket socket) : socket_(std::move(socket)) {}

  Status Send(std::string_view datagram) const {
    Status sent = socket_.Send(Context(), datagram);
    if (IsRefusal(sent)) sent = socket_.Send(Context(), datagram);
    return IsRefusal(sent) ? Status() : sent;
  }

  // A datagram that cannot go is left out, and the rest still go.
  void WriteAll(std::span<const std::string_view> datagrams) override {
    bool refused = false;
    while (!datagrams.empty()) {
      const Result<size_t> sent = socket_.SendSome(Context(), datagrams);
      if (sent) {
        datagrams = datagrams.subspan(*sent);
        refused = false;
        continue;
      }
      const bool retry = IsRefusal(sent) && !refused;
      refused = retry;
      if (!retry) datagrams = datagrams.subspan(1);
    }
  }

  void WriteInSignal(std::string_view datagram) const override {
    send(socket_.GetDescriptor(), datagram.data(), datagram.size(), MSG_DONTWAIT);
  }

 private:
  const net::UdpSocket socket_;
};

class SyslogAppender : public Appender {
 public:
  SyslogAppender(net::UdpSocket socket, SyslogOrigin origin, Delivery delivery)
      : socket_(std::make_shared<LogsManagerSocket>(std::move(socket))),
        origin_(std::move(origin)),
        delivery_(delivery) {}

  Status Append(const Entry& entry) override {
    TRY(SendEntry(entry), "failed to send to VelmorLogManager");
    return {};
  }

 private:
  Status SendEntry(const Entry& entry) const {
    std::vector<std::string> datagrams = TRY(FormatSyslog(origin_, entry, NextSequenceId()),
                                             "could not format event into syslog string");
    for (std::string& datagram : datagrams) {
      if (delivery_ == Delivery::kGathered) {
        Gather(socket_, std::move(datagram));
      } else {
        TRY(socket_->Send(datagram), "failed to write syslog across the wire");
      }
    }
    return {};
  }

  const std::shared_ptr<LogsManagerSocket> socket_;
  const SyslogOrigin origin_;
  const Delivery delivery_;
};

}  // namespace

Result<SyslogOrigin> SyslogOrigin::OfThisProcess(std::string_view application,
                                                 std::string_view version) {
  version = TrimSpace(version);
  if (version.size() > kMaxVersionSize) {
    return Errorf("software version must not be longer than {} characters", kMaxVersionSize)
        .Wrap("failed to set Software Version");
  }
  return SyslogOrigin{.hostname = HostName(),
                      .application = std::string(TrimSpace(application)),
                      .process_id = std::to_string(getpid()),
                      .version = std::string(version),
                      .ip_address = OwnIpAddress(),
                      .zone_offset = FormatTime(Time::Now(), "-07:00")};
}

Result<std::vector<std::string>> FormatSyslog(const SyslogOrigin& origin, const Entry& entry,
                                              int32_t sequence_id) {
  Parameters parameters(entry.structured_data);
  parameters.Add("tz", origin.zone_offset);
  parameters.Add("velmorSyslogVersion", "1");
  if (!entry.category.empty()) parameters.Set("category", entry.category);

  const auto datagram = [&](std::string_view part) {
    std::string text = FormatHeader(origin, entry, sequence_id, parameters);
    if (!part.empty()) text.append(" ").append(part);
    return text;
  };
  const std::string message = EscapeControls(TrimRight(entry.message, "\r\n"));
  std::vector<std::string> datagrams;
  if (datagrams.emplace_back(datagram(message)).size() <= net::kMaxDatagramSize) return datagrams;

  // There are never more parts than bytes, so no part's header is longer than this one.
  const std::string most_parts = fmt::format("{:x}", message.size());
  parameters.Set("msgLen", most_parts);
  parameters.Set("msgIdx", most_parts);
  const size_t overhead = datagram("").size() + 1;
  if (overhead + kMaxCharacterSize > net::kMaxDatagramSize) {
    return velmor::Error("the structured data fills the whole datagram");
  }

  const auto parts = CutIntoParts(message, net::kMaxDatagramSize - overhead);
  const std::string part_count = fmt::format("{:x}", parts.size());
  parameters.Set("msgLen", part_count);
  datagrams.clear();
  std::string index;
  for (const std::string_view part : parts) {
    index = fmt::format("{:x}", datagrams.size());
    parameters.Set("msgIdx", index);
    datagrams.push_back(datagram(part));
  }
  return datagrams;
}

Result<std::shared_ptr<Appender>> NewSyslogAppender(std::string_view address, SyslogOrigin origin,
                                                    Delivery delivery) {
  net::UdpSocket socket =
      TRY(net::UdpSocket::Connect(Context(), address), "failed to create udp connection");
  return std::make_shared<SyslogAppender>(std::move(socket), std::move(origin), delivery);
}

}  // namespace velmor::log

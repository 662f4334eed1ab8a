#include "services/logs/ingestion/udp_service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "services/logs/syslog/parser.h"
#include "services/logs/syslog/renderer.h"

namespace velmor::logs {
namespace {

constexpr int kReceiveBufferSize = 1 << 30;
constexpr size_t kDatagramBufferSize = 1 << 16;

// Beyond either limit datagrams wait in the socket.
constexpr size_t kMaxQueuedDatagrams = 500'000;
constexpr size_t kMaxQueuedBytes = 64 << 20;

// After a smaller batch the worker pauses, so that it is not woken for each datagram.
constexpr size_t kWorthwhileBatch = 50;
constexpr Duration kPause = 10ms;

// The lines of this many datagrams go to their files and to standard output together.
constexpr size_t kMostInOneWrite = 100;

constexpr std::string_view kUnknownApp = "<unknown>";

// Senders on the network choose their dates freely. An entry dated further ahead than this is filed
// under the day it arrived, so that forged dates cannot make files that push the genuine ones out.
constexpr Duration kMostAhead = 24h;

// No file name holds a year of five digits.
bool NamesAFile(const Time& local) {
  const int64_t year = local.Civil().year;
  return year >= 1 && year <= 9999;
}

}  // namespace

LogsServiceUdp::LogsServiceUdp(const ServerConfigOptions& options, LogRouter& router)
    : options_(options),
      router_(router),
      logger_(Logger::ForApp(router)),
      queue_(kMaxQueuedDatagrams) {}

Status LogsServiceUdp::Start() {
  const std::string address = options_.network_address.ToString();
  const std::string port = std::to_string(options_.network_port);
  logger_.With("addr", address)
      .With("port", port)
      .Info(fmt::format("Starting as UDP Server on {}:{}", address, port));

  Status listening = Listen();
  if (!listening) logger_.Error("Error starting UDP server", listening.error());
  return listening;
}

void LogsServiceUdp::Stop() {
  logger_.Info("Stopping UDP server");
  receiver_.Cancel();
  // Senders that never let the socket run empty are cut off by the closing of the queue.
  receiver_.Wait(Context().WithTimeout(options_.udp_stop_timeout)).Ignore();

  logger_.Info("Received UDPServer cancellation request, shutting down UDP listener...");
  queue_.Close();
  receiver_.Stop();
  worker_.Stop();
}

Status LogsServiceUdp::Listen() {
  net::UdpSocket socket = TRY(net::UdpSocket::Bind(options_.ListenAddress()));
  socket.SetReceiveBuffer(kReceiveBufferSize);

  TRY(worker_.Spawn([this](const Context& context) { Work(context); }));
  return receiver_.Spawn(
      [this, socket = std::move(socket)](const Context& context) { Receive(context, socket); });
}

void LogsServiceUdp::Receive(const Context& context, const net::UdpSocket& socket) {
  // Without the right to raise it, the priority simply stays.
  const int usual_priority = getpriority(PRIO_PROCESS, gettid());
  setpriority(PRIO_PROCESS, gettid(), PRIO_MIN);
  const ScopeExit restore([=] { setpriority(PRIO_PROCESS, gettid(), usual_priority); });

  std::string buffer(kDatagramBufferSize, '\0');
  while (true) {
    const Result<net::UdpSocket::Datagram> datagram = socket.Receive(context, buffer);
    if (!datagram) {
      if (!context.Sleep(kPause)) return;
      continue;
    }

    queued_bytes_ += datagram->data.size();
    if (!queue_.Send({}, std::string(datagram->data))) return;
    while (queued_bytes_ > kMaxQueuedBytes && context.Sleep(kPause)) {
    }
  }
}

// An ended context does not keep the queue from being emptied.
void LogsServiceUdp::Work(const Context& context) {
  std::vector<LogEntry> entries;
  while (const Result<std::deque<std::string>> batch = queue_.ReceiveAll(context)) {
    for (size_t begin = 0; begin < batch->size(); begin += kMostInOneWrite) {
      const size_t end = std::min(batch->size(), begin + kMostInOneWrite);
      size_t bytes = 0;
      for (size_t index = begin; index < end; ++index) {
        const std::string& datagram = (*batch)[index];
        if (std::optional<LogEntry> entry = ReceivedEntry(datagram, Time::Now()))
          entries.push_back(std::move(*entry));
        bytes += datagram.size();
      }
      router_.WriteAll(entries);
      entries.clear();
      queued_bytes_ -= bytes;
    }
    if (batch->size() < kWorthwhileBatch) context.Sleep(kPause).Ignore();
  }
}

std::optional<LogEntry> ReceivedEntry(std::string_view datagram, const Time& arrival) {
  Result<SyslogMessage> message = ParseSyslog(utf8::Repair(datagram), arrival);
  if (!message) return std::nullopt;

  SyslogHeader& header = message->header;
  if (!header.app_name || TrimSpace(*header.app_name).empty()) header.app_name = kUnknownApp;
  if (header.timestamp && !NamesAFile(header.timestamp->Local())) header.timestamp.reset();
  if (!header.timestamp) header.timestamp = arrival;

  const Time filed = *header.timestamp - arrival > kMostAhead ? arrival : *header.timestamp;
  return LogEntry{.time = filed.Local(),
                  .level = message->GetLevel(),
                  .logger = kSyslogLogger,
                  .message = RenderSyslog(*message),
                  .properties = {{std::string(kSourceProperty), *header.app_name}}};
}

}  // namespace velmor::logs

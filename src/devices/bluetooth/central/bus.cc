#include "devices/bluetooth/central/bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace velmor::ble {
namespace {

// The longest the loop sleeps before it looks at its context again.
constexpr int kLongestPollMilliseconds = 500;
// As long as a call may wait: sd-bus's own bound of the greeting, 90 s, would keep the manager
// from serving that long behind a bus that takes the connection and answers nothing.
constexpr Duration kGreetingTimeout = 10s;

void CloseBus(sd_bus* bus) { sd_bus_flush_close_unref(bus); }

// Waits until the bus has taken this client in, within kGreetingTimeout.
Status AwaitGreeting(sd_bus* bus) {
  const auto deadline = std::chrono::steady_clock::now() + kGreetingTimeout;
  while (true) {
    const int ready = sd_bus_is_ready(bus);
    if (ready < 0) return BusError(ready, "cannot connect to the system bus");
    if (ready > 0) return {};
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return BusError(processed, "cannot connect to the system bus");
    if (processed > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) {
      return Error("cannot connect to the system bus: it has not answered in 10 s")
          .WithKind(kErrDeadlineExceeded);
    }
    const int waited =
        sd_bus_wait(bus, std::chrono::duration_cast<std::chrono::microseconds>(left).count() + 1);
    if (waited < 0) return BusError(waited, "cannot connect to the system bus");
  }
}

}  // namespace

Error BusError(int status, std::string_view what) {
  return Error(fmt::format("{}: {}", what, std::strerror(-status)));
}

// A call that waits for its reply. The bus thread and the caller share it, since either may be
// done first.
struct Bus::Pending {
  MessageReader read;
  std::promise<Status> done;
};

struct Bus::Match {
  MessageReader handler;
  sd_bus_slot* slot = nullptr;
};

Result<std::unique_ptr<Bus>> Bus::OpenSystem() {
  sd_bus* bus = nullptr;
  if (const int opened = sd_bus_open_system(&bus); opened < 0) {
    return BusError(opened, "cannot connect to the system bus");
  }
  std::unique_ptr<Bus> result(new Bus(bus));
  if (!result->wake_) return Error("cannot make an event descriptor");
  if (Status greeted = AwaitGreeting(bus); !greeted) {
    sd_bus_close(bus);  // Else the flush at its end would wait for the greeting once more.
    return greeted.error();
  }
  TRY(result->thread_.Spawn([bus = result.get()](const Context& context) { bus->Loop(context); }));
  return result;
}

Bus::Bus(sd_bus* bus) : bus_(bus, CloseBus), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Bus::~Bus() {
  thread_.Cancel();
  Wake();
  thread_.Stop();
  // A job handed over as the loop ended still gets its answer.
  for (const auto& job : jobs_) job();
  for (const std::unique_ptr<Match>& match : matches_) sd_bus_slot_unref(match->slot);
}

void Bus::Wake() const {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
}

Status Bus::RunOnBus(std::function<Status()> job) {
  auto done = std::make_shared<std::promise<Status>>();
  std::future<Status> result = done->get_future();
  {
    const std::lock_guard lock(mutex_);
    if (thread_.GetContext().Done()) return Error("the bus is closed");
    jobs_.emplace_back([job = std::move(job), done] { done->set_value(job()); });
  }
  Wake();
  return result.get();
}

Status Bus::Call(std::string_view service, std::string_view path, std::string_view interface,
                 std::string_view member, const MessageWriter& write, const MessageReader& read,
                 Duration timeout) {
  auto pending = std::make_shared<Pending>();
  pending->read = read;
  std::future<Status> reply = pending->done.get_future();

  const auto reply_callback = [](sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
    const std::unique_ptr<std::shared_ptr<Pending>> owner(
        static_cast<std::shared_ptr<Pending>*>(data));
    Pending& call = **owner;
    if (const sd_bus_error* failure = sd_bus_message_get_error(message)) {
      call.done.set_value(Error(fmt::format("{}: {}", failure->name ? failure->name : "error",
                                            failure->message ? failure->message : "")));
      return 0;
    }
    const int read = call.read ? call.read(message) : 0;
    call.done.set_value(read < 0 ? Status(BusError(read, "malformed reply")) : Status());
    return 0;
  };

  const auto send = [&]() -> Status {
    sd_bus_message* raw = nullptr;
    const std::string service_text(service), path_text(path), interface_text(interface),
        member_text(member);
    int status =
        sd_bus_message_new_method_call(bus_.get(), &raw, service_text.c_str(), path_text.c_str(),
                                       interface_text.c_str(), member_text.c_str());
    if (status < 0) return BusError(status, "cannot make a call");
    const std::unique_ptr<sd_bus_message, sd_bus_message* (*)(sd_bus_message*)> message(
        raw, sd_bus_message_unref);
    if (write) {
      status = write(raw);
      if (status < 0) return BusError(status, "cannot write a call");
    }

    auto owner = std::make_unique<std::shared_ptr<Pending>>(pending);
    status =
        sd_bus_call_async(bus_.get(), nullptr, raw, reply_callback, owner.get(),
                          std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    if (status < 0) return BusError(status, fmt::format("cannot call {}", member));
    static_cast<void>(owner.release());  // The callback owns it now.
    return {};
  };
  TRY(RunOnBus(send));

  // The bus answers a call that times out, but not one that it drops when it closes.
  if (reply.wait_for(timeout + 5s) != std::future_status::ready) {
    return Error(fmt::format("no reply to {}", member)).WithKind(kErrDeadlineExceeded);
  }
  return reply.get();
}

Status Bus::AddMatch(std::string_view rule, MessageReader handler) {
  auto match = std::make_unique<Match>();
  match->handler = std::move(handler);
  return RunOnBus([&]() -> Status {
    const auto callback = [](sd_bus_message* message, void* data, sd_bus_error* /*error*/) {
      static_cast<Match*>(data)->handler(message);
      return 0;
    };
    const std::string rule_text(rule);
    const int status =
        sd_bus_add_match(bus_.get(), &match->slot, rule_text.c_str(), callback, match.get());
    if (status < 0) return BusError(status, "cannot watch the bus");
    matches_.push_back(std::move(match));
    return {};
  });
}

void Bus::Loop(const Context& context) {
  while (!context.Done()) {
    std::deque<std::function<void()>> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (const auto& job : jobs) job();

    int processed = 0;
    while ((processed = sd_bus_process(bus_.get(), nullptr)) > 0) {
    }
    // Once the connection is lost, calls fail as they are made, and only the jobs are awaited.
    uint64_t timeout_usec = 0;
    int milliseconds = kLongestPollMilliseconds;
    if (processed >= 0 && sd_bus_get_timeout(bus_.get(), &timeout_usec) >= 0 &&
        timeout_usec != UINT64_MAX) {
      timespec monotonic{};
      clock_gettime(CLOCK_MONOTONIC, &monotonic);
      const uint64_t now =
          static_cast<uint64_t>(monotonic.tv_sec) * 1000000 + monotonic.tv_nsec / 1000;
      const uint64_t wait = timeout_usec > now ? (timeout_usec - now + 999) / 1000 : 0;
      milliseconds = static_cast<int>(std::min<uint64_t>(wait, kLongestPollMilliseconds));
    }
    pollfd descriptors[] = {
        {.fd = sd_bus_get_fd(bus_.get()),
         .events = static_cast<short>(processed < 0 ? 0 : sd_bus_get_events(bus_.get())),
         .revents = 0},
        {.fd = wake_.Get(), .events = POLLIN, .revents = 0},
    };
    poll(descriptors, 2, milliseconds);
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wake_.Get(), &count, sizeof count);
  }
}

}  // namespace velmor::ble

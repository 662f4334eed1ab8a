// Hosts a part of the message bus at the installation's socket, until it is terminated, and prints
// its notices.
//
//   bus_rig broker
//   bus_rig client    answers "/rig/echo" with the request's values and body, and passes each
//                     publication on "/rig/forward/<topic>" on as a request to <topic>

#include <fmt/core.h>

#include <csignal>
#include <cstdio>
#include <string_view>

#include "platform/bus/broker.h"
#include "platform/bus/client.h"

namespace velmor {
namespace {

void PrintNotice(bus::Severity, const std::string& text) {
  fmt::print("{}\n", text);
  std::fflush(stdout);
}

Status Echo(const Context&, bus::Message& request, bus::ReplyWriter& reply) {
  for (const auto& [name, value] : request.values.Members()) reply.AddValue(name, value);
  return reply.Write(TRY(ReadAll(request.body)));
}

Status Forward(const Context& context, bus::Client& client, bus::Message& message) {
  const std::string topic = message.Variable("topic").value_or("");
  bus::Reply reply = TRY(client.Request(context, {.topic = topic, .streamed_body = &message.body}));
  TRY(reply.Outcome());
  PrintNotice({}, "answer: " + TRY(ReadAll(reply.Body())));
  return {};
}

Status Run(std::string_view role) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int received = 0;

  if (role == "broker") {
    bus::Broker broker(PrintNotice);
    TRY(broker.Listen());
    PrintNotice({}, "ready");
    sigwait(&stop, &received);
    return {};
  }

  // The wire is tried with bodies of many megabytes, past the bound that a client keeps unless it
  // names more.
  constexpr size_t kLargestBody = size_t{64} << 20;
  bus::Client client({.name = "rig", .listener = PrintNotice, .max_body = kLargestBody});
  TRY(client.Handle({}, "/rig/echo", Echo));
  TRY(client.Subscribe({}, "/rig/forward/{topic:*}",
                       [&client](const Context& context, bus::Message& message) {
                         if (const Status done = Forward(context, client, message); !done) {
                           PrintNotice({}, "failure: " + done.error().Text());
                         }
                       }));
  PrintNotice({}, "ready");
  sigwait(&stop, &received);
  return {};
}

}  // namespace
}  // namespace velmor

int main(int count, char** arguments) {
  const velmor::Status done = velmor::Run(count > 1 ? arguments[1] : "");
  if (!done) fmt::print(stderr, "{}\n", done.error());
  return done ? 0 : 1;
}

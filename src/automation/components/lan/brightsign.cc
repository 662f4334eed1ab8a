#include "automation/components/lan/lan.h"
#include "net/socket.h"
#include "net/udp.h"

namespace velmor::action {

Outcome BrightSign(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string host = TRY(properties.GetStringRequired("Hostname"));
  const int64_t port = TRY(properties.GetIntRequired("Port"));
  const std::string command = TRY(properties.GetStringRequired("Command"));

  const Context& context = helper.GetContext();
  const net::Endpoint player =
      TRY(net::ResolveOne(context, fmt::format("{}:{}", host, port)), "error resolving address");
  const net::UdpSocket socket =
      TRY(net::UdpSocket::Connect(context, player.ToString()), "error connecting to server");
  TRY(socket.Send(context, command), "error sending message");
  return NewPayload(input.GetPayload());
}

}  // namespace velmor::action

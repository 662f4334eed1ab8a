// Drives a dongle that speaks the second-generation protocol, "zigbee-sp-v2".

#pragma once

#include "base/keyed_locks.h"
#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/protocol/module.h"
#include "devices/serial/zigbee/protocol/receive_buffer.h"
#include "devices/serial/zigbee/v2/executor.h"

namespace velmor::zigbee_v2 {

class ZigbeeModule final : public zigbee::Module {
 public:
  using DeviceId = zigbee::DeviceId;
  using Endpoint = zigbee::Endpoint;

  // Is the handler of `core`, which must outlive it, for as long as it exists. `command_limit`
  // bounds each operation as a whole, however many requests it takes, and its waits behind other
  // operations with the same commands as long again.
  explicit ZigbeeModule(serial::Core& core, Duration command_limit = 3s);
  ~ZigbeeModule() override;

  // Sends any request, with no limit but the context's, and gives its reply, which must have a body
  // of the type `Expected`. Fails as RequestExecutor::Execute() does, or with kErrUnmatchPayload.
  template <typename Expected>
  Result<Expected> Query(const Context& context, Request request) {
    const KeyedLocks::Held held = TRY(HoldCommand(context, request.command));
    return Expect<Expected>(executor_.Execute(context, std::move(request)));
  }

  // As Query(), for a reply whose body does not matter.
  Status SendRequest(const Context& context, Request request);

  // As SendRequest(), with RequestExecutor::ExecuteToLastReply().
  Status SendToLastReply(const Context& context, Request request, Duration reply_limit,
                         Duration quiet) {
    const KeyedLocks::Held held = TRY(HoldCommand(context, request.command));
    TRY(executor_.ExecuteToLastReply(context, std::move(request), reply_limit, quiet));
    return {};
  }

  // Waits for a reply with `command` that no request waits for, as RequestExecutor::AwaitReply().
  Status AwaitReply(const Context& context, Command command) {
    TRY(executor_.AwaitReply(context, command));
    return {};
  }

  void OnSerialDataReceived(std::string_view bytes) override;
  void OnErrorReceived(const Error& /*error*/) override {}  // Unplugging is noticed elsewhere.
  void Done() override { executor_.Stop(); }

  Result<zigbee::AppVersion> GetVersion(const Context& context) override;
  Result<zigbee::NetworkInfo> GetNetwork(const Context& context) override;
  Status CreateNetwork(const Context& context) override;
  Status Reset(const Context& context) override;
  Status EnableJoining(const Context& context, int seconds) override;

  Status FetchDevices(const Context& context) override;
  Result<int> GetNetworkDeviceCount(const Context& context) override;
  Result<std::map<DeviceId, std::string>> GetDeviceDescriptions(const Context& context) override;
  Status RemoveDevice(const Context& context, DeviceId id) override;

  Status SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) override;
  Status SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) override;
  Status SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) override;
  Status SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                  const zigbee::Color& color) override;

  Result<std::optional<zigbee::ReportingConfig>> GetDeviceReportingConfig(
      const Context& context, const zigbee::DeviceCluster& cluster,
      zigbee::AttributeId attribute) override;
  Status SetDeviceReportingConfig(const Context& context, const zigbee::DeviceCluster& cluster,
                                  std::span<const zigbee::ReportingConfig> configs) override;

  // This generation binds devices by itself, and has no function lists, no whitelist and no user
  // data: these send nothing, and succeed with nothing.
  Result<zigbee::DeviceInfo> GetDeviceInfo(const Context&, int) override { return {}; }
  Status BindDevice(const Context&, DeviceId) override { return {}; }
  Result<std::vector<zigbee::WhitelistEntry>> GetWhitelistEntries(const Context&) override {
    return {};
  }
  Status AddWhitelistEntry(const Context&, const zigbee::WhitelistEntry&) override { return {}; }
  Status SendUserData(const Context&, DeviceId, std::string_view) override { return {}; }
  void RegisterDeviceHandler(DeviceId id, zigbee::UserDataHandler handler) override;
  void UnregisterDeviceListener(DeviceId id) override;

 private:
  // What one operation, of however many requests, may spend: its time limit runs while it is the
  // one that waits for a reply with its command, and its waits behind requests of other operations
  // are taken from a second allowance as long, where they ran down the first: a reply that the
  // dongle never sent to one would fail every request that waited behind it, unsent.
  class Operation {
   public:
    Operation(const Context& caller, Duration limit);

    // As HoldCommand(), and what the wait took leaves the operation's own time as it was.
    Result<KeyedLocks::Held> Hold(ZigbeeModule& module, Command command);

    // Ends when the operation's own time runs out, or with the caller's context.
    CancelableContext Remaining() const { return caller_.WithDeadline(end_); }

   private:
    Context caller_;
    Deadline end_;
    Duration allowance_;  // Left for waits behind others.
  };

  Operation Limited(const Context& context) const { return {context, command_limit_}; }

  // Nothing but its command tells whose a reply is, and the dongle answers in order, so a request
  // waits until no other with its command still waits for its reply: two lights set at once would
  // otherwise each take the other's replies, and one that was set be said to have failed.
  Result<KeyedLocks::Held> HoldCommand(const Context& context, Command command);

  // As Query() and SendRequest(), within the time of `operation`.
  template <typename Expected>
  Result<Expected> Ask(Operation& operation, Request request) {
    const KeyedLocks::Held held = TRY(operation.Hold(*this, request.command));
    return Expect<Expected>(executor_.Execute(operation.Remaining(), std::move(request)));
  }
  template <typename Expected>
  Result<Expected> Ask(Operation&& operation, Request request) {
    return Ask<Expected>(operation, std::move(request));
  }
  Status Send(Operation&& operation, Request request) {
    return Send(operation, std::move(request));
  }
  Status Send(Operation& operation, Request request);

  template <typename Expected>
  static Result<Expected> Expect(Result<Response> reply) {
    Response response = TRY(std::move(reply));
    if (auto* body = std::get_if<Expected>(&response.body)) return std::move(*body);
    return zigbee::kErrUnmatchPayload;
  }

  template <typename Entry>
  Result<std::vector<Entry>> ReadDeviceTable(const Context& context, Command list);

  serial::FrameCut TakeFrame(std::string_view bytes, serial::FrameBuffer::Handle handle);
  void OnResponseReceived(const Response& response);

  serial::Core& core_;
  const Duration command_limit_;
  zigbee::ReceiveBuffer received_;
  KeyedLocks commands_;  // One for each command, by its code.
  RequestExecutor executor_;
};

}  // namespace velmor::zigbee_v2

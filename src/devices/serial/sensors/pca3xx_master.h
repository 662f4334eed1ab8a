// The master of a bus of Hanna PCA3xx water-quality controllers. At every period it asks each
// address in turn for its measurements and its status, which takes a second for each.

#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "devices/serial/sensors/protocol/pca3xx.h"
#include "devices/serial/sensors/sensor.h"

namespace velmor::sensors {

class Pca3xxMaster final : public Sensor {
 public:
  explicit Pca3xxMaster(Setup setup);

  // Both are for use before Start(). An interval below a minute counts as a minute.
  void SetInterval(Duration interval);
  void SetMaxAddress(int address) { max_address_ = address; }

  // What the controller told last, unless it has refused a request since.
  std::optional<pca3xx::Reading> GetMostRecentReading(int address) const;
  std::optional<pca3xx::RegisterStatus> GetMostRecentRegisterStatus(int address) const;

 private:
  struct Recent {
    std::optional<pca3xx::Reading> reading;
    std::optional<pca3xx::RegisterStatus> status;

    void Take(const pca3xx::Reading& message) { reading = message; }
    void Take(const pca3xx::RegisterStatus& message) { status = message; }
    void Take(const pca3xx::Refusal& /*message*/) { *this = {}; }
  };

  Status OnStart() override;
  void Collect(const Context& context);
  void Read(const Context& context, int address, std::string_view what, pca3xx::Block block);

  void OnSerialDataReceived(std::string_view bytes) override;
  template <typename Message>
  void Handle(const Message& message);
  Recent GetRecent(int address) const;

  Duration interval_;
  int max_address_ = pca3xx::kMaxAddress;
  pca3xx::MessageParser parser_;

  mutable std::mutex recent_mutex_;
  std::map<int, Recent> recent_;  // By address.
};

}  // namespace velmor::sensors

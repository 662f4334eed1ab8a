/*
 * Builds the hub's network objects in member order, each from those before it. The APNs and the
 * LTE link exist only on a second-generation hub and are null elsewhere.
 */
#include "services/admin/network/hub_network.h"

namespace velmor::admin {

// `places` is moved into places_ first, so the later initialisers read the member. The routes hold
// raw pointers and a lambda capturing `this`, so the object must stay where it was built.
HubNetwork::HubNetwork(const Context& starting, const Access& access, const ServiceModes& modes,
                       MaintenanceJobs& jobs, NetworkPlaces places)
    : places_(std::move(places)),
      radio_(WiFiRadio::InitWiFiInfo(starting, places_)),
      // The preinstalled APNs are those of the country in force at the start.
      apns_(modes.Host().IsHub2()
                ? std::make_unique<AccessPointNames>(places_, radio_.CurrentCountry())
                : nullptr),
      lte_(apns_ ? std::make_unique<LTELink>(places_, *apns_) : nullptr),
      interfaces_(places_, lte_.get()),
      routes_{.access = access,
              .modes = modes,
              .interfaces = interfaces_,
              .radio = radio_,
              .lte = lte_.get(),
              .apns = apns_.get(),
              .jobs = jobs,
              .start_reboot = [this] { reboot_.Start(); }} {}

}  // namespace velmor::admin

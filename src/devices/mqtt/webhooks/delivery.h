// Turns the data that has reached a webhook endpoint into readings.

#pragma once

#include "devices/mqtt/bindings/bindings.h"
#include "devices/mqtt/webhooks/endpoint.h"
#include "devices/mqtt/webhooks/incoming_data.h"
#include "platform/peer/client.h"

namespace velmor::mqtt_manager {

// Any thread may use it.
class WebhookDelivery {
 public:
  // `bindings` must outlive it. The posts end with `posting`, whoever waits for them.
  WebhookDelivery(const Bindings& bindings, peer::Client trigger_manager, Context posting)
      : bindings_(bindings),
        trigger_manager_(std::move(trigger_manager)),
        posting_(std::move(posting)) {}

  // Posts a reading for each enabled binding of the endpoint, one after the other, even if the
  // sender has hung up. One that cannot be made from the data is logged and is no failure. One that
  // the trigger manager could not store (a status of 500 or more) or that got no answer is logged
  // too, the other bindings are still served, and the call then fails with the status 500 so that
  // the sender knows to post the data again; so do the posts that `posting` ended. Else one that
  // the trigger manager refused fails the call with 413 when it was too large for it, 400 when it
  // was bad, and 500 otherwise.
  Status Deliver(const Endpoint& endpoint, const IncomingData& data) const;

 private:
  const Bindings& bindings_;
  peer::Client trigger_manager_;
  const Context posting_;
};

}  // namespace velmor::mqtt_manager

// The service's two listeners, which serve one handler: HTTPS with the service's certificate, and
// plain HTTP beside it, or plain HTTP alone when the certificate files are empty.

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "net/http/response.h"
#include "services/admin/web/https_registry.h"

namespace velmor::admin {

struct ListenerSettings {
  uint16_t http_port = 0;  // 0: no plain listener beside HTTPS.
  uint16_t https_port = 0;
  std::string certificate_file;  // Both empty: HTTPS is off.
  std::string key_file;

  bool HttpsOn() const { return !certificate_file.empty() && !key_file.empty(); }
};

// Serves on all interfaces until `context` ends, or the main listener fails, which is the error.
// A plain listener beside HTTPS that fails only ends itself. `ready` is told the ports. Requests in
// progress at the end have two seconds to finish; then their contexts end, and it waits for them.
// `grace_over` is called then too, when requests are left: it ends the work that they may wait
// for under no context of theirs, such as the service's maintenance jobs.
Status RunListeners(const Context& context, const ListenerSettings& settings,
                    const http::Handler& handler, HttpsRegistry& registry,
                    const std::function<void(const ListenerSettings&)>& ready = {},
                    const std::function<void()>& grace_over = {});

}  // namespace velmor::admin

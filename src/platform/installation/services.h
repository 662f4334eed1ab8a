// The service table: where each daemon of a hub listens. Environment variables named after a
// service's identifier move it, as VELMOR_MQTT_MANAGER_PORT and VELMOR_MQTT_MANAGER_ADDR move
// VelmorMQTTManager. They are read at every look-up, and a value that is of no use is ignored.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::installation {

struct Service {
  struct ExtraEndpoint {
    std::string_view name;
    uint16_t default_port = 0;
  };

  // The identifier's words in upper case, joined by "_": "VELMOR_MQTT_MANAGER".
  std::string EnvironmentKeyBase() const;

  // The port, by <base>_PORT; the logs manager has the same number for TCP and UDP.
  uint16_t Port() const;

  // The port of the extra endpoint of exactly that name, by <NAME>_<base>_PORT.
  std::optional<uint16_t> ExtraPort(std::string_view name) const;

  // An IP address, by default 127.0.0.1. <base>_ADDR may also be a name, which is resolved.
  std::string Host() const;

  // "host:port", and "https://host:port/".
  std::string Address() const;
  std::string Url() const;

  std::string_view id;
  std::string_view display_name;
  uint16_t default_port = 0;
  std::optional<ExtraEndpoint> extra_endpoint;
};

// The app service's endpoint for the services that users define.
inline constexpr std::string_view kUserServicesEndpoint = "msgbroker";

inline constexpr Service kLogsManager{"VelmorLogsManager", "Velmor Logs Manager", 29456};
inline constexpr Service kControlManager{"VelmorControlManager", "Velmor Control Manager", 29442};
inline constexpr Service kBluetoothManager{"VelmorBluetoothManager", "Velmor Bluetooth Manager",
                                           29447};
inline constexpr Service kSerialPortManager{"VelmorSerialPortManager", "Velmor Serial Port Manager",
                                            29445};
inline constexpr Service kMqttManager{"VelmorMQTTManager", "Velmor MQTT Manager", 29452};
inline constexpr Service kAppService{"VelmorFerrodin", "Velmor App Service", 29444,
                                     Service::ExtraEndpoint{kUserServicesEndpoint, 29443}};
inline constexpr Service kActionManager{"VelmorActionManager", "Velmor Action Manager", 29451};
inline constexpr Service kTriggerManager{"VelmorTriggerManager", "Velmor Trigger Manager", 29450};
inline constexpr Service kVideoManager{"VelmorVideoManager", "Velmor Video Manager", 29449};
inline constexpr Service kImageProcessingManager{"VelmorImageProcessingManager",
                                                 "Velmor Image Processing Manager", 29448};
inline constexpr Service kCoordinator{"VelmorCoordinator", "Velmor Coordinator", 443};
inline constexpr Service kMcpServer{"VelmorMCPServer", "Velmor MCP Server", 29454};

// The host that one of the two automation daemons listens on: LISTEN_IP, else the service's own.
std::string AutomationListenHost(const Service& service);

}  // namespace velmor::installation

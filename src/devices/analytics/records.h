// The records of the video-analytics server manager: the servers and cameras that post events, with
// a node for each of their channels, and the virtual servers that bind a node to a data kind, an
// area and a layer.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value/record.h"

namespace velmor::analytics {

inline constexpr std::string_view kServerType = "ivar";
inline constexpr std::string_view kCameraType = "ipro";

// One channel of a server or camera.
struct Node {
  std::string id;
  std::string name;
  int64_t channel = 0;

  bool operator==(const Node&) const = default;

  static constexpr auto kFields =
      Fields(Field("Id", &Node::id), Field("Name", &Node::name), Field("Channel", &Node::channel));
};

// A video-analytics server, or, with the type "ipro", a camera. Events find it by its key: the
// identifier that a server sends, or the normalised hardware address of a camera.
struct Server {
  std::string ident;
  std::string name;
  std::string type;  // Empty counts as a server.
  std::string key;
  std::string url;
  int64_t total_channels = 0;
  int64_t storage_type = 0;
  std::vector<Node> nodes;

  bool IsCamera() const { return type == kCameraType; }
  bool IsServer() const { return type.empty() || type == kServerType; }

  // The node of that identifier, or null.
  const Node* FindNode(std::string_view node_id) const;

  static constexpr auto kFields = Fields(
      Field("Id", &Server::ident), Field("Name", &Server::name), Field("Type", &Server::type),
      Field("Key", &Server::key), Field("URL", &Server::url).OmitEmpty(),
      Field("TotalChannels", &Server::total_channels), Field("StorageType", &Server::storage_type),
      Field("Nodes", &Server::nodes));
};

// A virtual server: a node bound to a place of the layout and a data kind. Its event type and
// channel are copies taken when it was made.
struct BoundServer {
  std::string id;
  std::string name;
  int64_t num_order = 0;
  bool enabled = false;
  std::string area_id;
  std::string layer_id;
  std::string data_kind_id;
  std::string virtual_device_id;
  std::string device_id;  // The node's.
  int64_t event_type = 0;
  int64_t channel = 0;

  static constexpr auto kFields =
      Fields(Field("Id", &BoundServer::id), Field("Name", &BoundServer::name),
             Field("NumOrder", &BoundServer::num_order), Field("Enabled", &BoundServer::enabled),
             Field("AreaId", &BoundServer::area_id), Field("LayerId", &BoundServer::layer_id),
             Field("DataKindId", &BoundServer::data_kind_id),
             Field("VirtualDeviceId", &BoundServer::virtual_device_id),
             Field("DeviceId", &BoundServer::device_id),
             Field("EventType", &BoundServer::event_type), Field("Channel", &BoundServer::channel));
};

struct CreateRequest {
  std::string name;
  std::string area_id;
  std::string layer_id;
  std::string data_kind_id;
  std::string node_id;
  int64_t num_order = 0;

  static constexpr auto kFields = Fields(
      Field("Name", &CreateRequest::name), Field("AreaId", &CreateRequest::area_id),
      Field("LayerId", &CreateRequest::layer_id), Field("DataKindId", &CreateRequest::data_kind_id),
      Field("NodeId", &CreateRequest::node_id), Field("NumOrder", &CreateRequest::num_order));
};

// A change of a virtual server: what is absent or null stays as it is.
struct BindingChange {
  std::optional<std::string> name;
  std::optional<int64_t> num_order;
  std::optional<std::string> area_id;
  std::optional<std::string> layer_id;
  std::optional<bool> enabled;

  static constexpr auto kFields =
      Fields(Field("Name", &BindingChange::name), Field("NumOrder", &BindingChange::num_order),
             Field("AreaId", &BindingChange::area_id), Field("LayerId", &BindingChange::layer_id),
             Field("Enabled", &BindingChange::enabled));
};

// The nodes of a new server: channels 1 to `count`, none for a count below 1.
std::vector<Node> ServerChannels(std::string_view name, int64_t count);

// The same for a camera, except that a count of 0 makes one node of channel 0 with the camera's
// own name.
std::vector<Node> CameraChannels(std::string_view name, int64_t count);

// The nodes of an updated server: the first `count` stored ones keep their identifiers and
// channels, and channels after the stored nodes' number are added up to `count`. All are named
// anew.
std::vector<Node> UpdatedServerChannels(const std::vector<Node>& stored, std::string_view name,
                                        int64_t count);

// The same for a camera, except that a count of 0 leaves one node of channel 0 with the camera's
// name, which keeps the identifier of the first stored node if there is one.
std::vector<Node> UpdatedCameraChannels(const std::vector<Node>& stored, std::string_view name,
                                        int64_t count);

// A new random identifier in its hyphenated form.
std::string NewIdentifier();

}  // namespace velmor::analytics

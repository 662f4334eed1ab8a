// The managed hub as the coordinator's routes show it and take it: one view of a hub record and
// its addresses, its hub account and its last status, and the check of a host and addresses that a
// registration or a change brings.

#pragma once

#include <optional>
#include <string>

#include "base/time.h"
#include "services/admin/replies/envelope.h"
#include "services/admin/store/managed_hubs.h"
#include "value/record.h"

namespace velmor::admin {

struct ManagedHub {
  uint64_t id = 0;
  std::string name;
  std::string vss_id;
  std::optional<std::string> hub_account_id;
  std::optional<std::string> hub_account_password;  // Taken, never shown.
  std::optional<std::string> host;
  std::optional<std::string> ipv4_addr;
  std::optional<std::string> ipv6_addr;
  bool use_block_chain = false;
  std::optional<coordinator::VssStatus> sever_status;
  std::string loomix_version;
  std::optional<Time> need_activated_until;  // Shown by the sorted list alone.
  // Both shown by the plain list alone.
  std::optional<bool> is_main;
  std::optional<std::string> managed_by;

  // "severStatus" is spelt as the web interface and the hubs' tools read it.
  static constexpr auto kFields = Fields(
      Field("id", &ManagedHub::id), Field("name", &ManagedHub::name),
      Field("vssId", &ManagedHub::vss_id), Field("hubAccountId", &ManagedHub::hub_account_id),
      Field("hubAccountPassword", &ManagedHub::hub_account_password),
      Field("host", &ManagedHub::host), Field("ipv4Addr", &ManagedHub::ipv4_addr),
      Field("ipv6Addr", &ManagedHub::ipv6_addr),
      Field("useBlockChain", &ManagedHub::use_block_chain),
      Field("severStatus", &ManagedHub::sever_status),
      Field("loomixVersion", &ManagedHub::loomix_version),
      Field("needActivatedUntil", &ManagedHub::need_activated_until).OmitEmpty(),
      Field("isMain", &ManagedHub::is_main).OmitEmpty(),
      Field("managedBy", &ManagedHub::managed_by).OmitEmpty());

  // Whether the host and addresses will do; a zone on "ipv6Addr" is cut off here. A view with
  // neither host nor address fails.
  bool ValidateHostAndAddresses();
};

// The view of a record, without deadline and "isMain", and managed by nobody.
ManagedHub MakeManagedHub(const Vss& vss);

// An answer that ends a change of managed hubs: the status and message that the client gets, and
// what the log adds to the message.
struct Refusal {
  int status = 500;
  std::string message;
  Detail cause;

  // The status as HTTP status and the message as a bare JSON string; the log has the cause too.
  http::Response PutDirect() const;
  // The same in the envelope, under HTTP status 200.
  http::Response Put() const;
};

template <typename T>
using Refusable = tl::expected<T, Refusal>;

inline tl::unexpected<Refusal> Refuse(int status, std::string_view message, Detail cause = {}) {
  return tl::unexpected(Refusal{status, std::string(message), std::move(cause)});
}

}  // namespace velmor::admin

// Failures of calls to peers, made on purpose for the system tests, which ask that no program
// answers success for work that its peer refused. Each way that a peer fails is one of them: a
// refusal (400), a body too large for the peer (413), a failure of the peer (500), a time-out, a
// reply cut short, a redirect elsewhere and a TLS failure. One more way, "delay", fails nothing: it
// holds the call, so that a test can change what the caller read before the caller goes on.
//
// A test names a settings file in VELMOR_PEER_FAULTS. It is read once, at the first call, and
// only when LOOMIX_ROOT names a moved root and the file lies below it: a real hub never moves its
// root, so that no setting of one reaches this. The file holds one line, the way and, optionally,
// a part of the URL that a call must hold to fail and which one of those calls fails alone, the
// first being @1; without it, each fails:
//
//   500 /datareadings
//   400 /datareadings @2
//
// Each call that fails so is written to the file's name with ".calls" added, as a line of the way,
// the method and the URL without its query.
//
// A delayed call is written there as it begins to wait, and goes out as usual once the file's name
// with ".release" added holds a number at least its own (the first delayed call being 1), after
// 30 s at the most, or fails when its context ends first.

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "net/url.h"

namespace velmor::http {

struct StreamedReply;

// The settings of one process. Any thread may use it.
class FaultPlan {
 public:
  // The settings that the environment names, or none where it names none that counts.
  static std::optional<FaultPlan> FromEnvironment();

  // The failure of a call to `url`, or none when the call goes out as usual. Records the call.
  std::optional<Result<StreamedReply>> Fail(const Context& context, std::string_view method,
                                            const net::Url& url) const;

 private:
  FaultPlan() = default;

  std::string way_;
  std::string url_part_;
  uint64_t only_ = 0;  // The one matching call that fails, counted from 1; 0 for every one.
  std::shared_ptr<std::atomic<uint64_t>> matched_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> delayed_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::string calls_file_;
  std::string release_file_;
};

// The failure that the process's settings, read at the first call, choose for a call, or none.
std::optional<Result<StreamedReply>> InjectedFailure(const Context& context,
                                                     std::string_view method, const net::Url& url);

}  // namespace velmor::http

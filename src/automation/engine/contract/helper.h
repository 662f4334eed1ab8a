// Everything that a running component, or a function in its expressions, sees of the engine.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/engine/contract/payload.h"
#include "automation/engine/contract/run_log.h"
#include "base/context.h"
#include "base/keyed_locks.h"
#include "value/expression/expression.h"

namespace velmor::bus {
struct Outgoing;
class Reply;
}  // namespace velmor::bus

namespace velmor::http {
class ProxyChooser;
}

namespace velmor {
struct ProxyConfig;
}

namespace velmor::action {

// Something that all runs share, such as a pool of connections. Any thread may use it.
class GeneralManager {
 public:
  using Factory = std::function<Result<std::shared_ptr<GeneralManager>>()>;

  virtual ~GeneralManager() = default;

  // Called when the engine's caches are cleared, and when it is destroyed. Runs may be under way.
  virtual Status ClearCache() { return {}; }
  virtual Status Close() { return {}; }
};

// The variable sets that whoever starts a run gives to it.
struct RunVariables {
  Properties trigger_properties;  // "tp"
  Properties trigger_values;      // "tv"
  Properties action_variables;    // "av"
};

struct PulledPayload {
  std::optional<Payload> payload;   // None once the component's input has ended.
  bool properties_changed = false;  // A mapping has written to "cp", if only the same value.
};

// One for each worker of a component in a run, and for that worker's thread only, except for
// GetContext() and the log.
class Helper {
 public:
  virtual ~Helper() = default;

  // Ends when the run fails, is cancelled or times out.
  virtual const Context& GetContext() const = 0;

  // "cp": this worker's properties. Mappings may change them whenever a payload is taken.
  virtual const Properties& GetProperties() const = 0;

  virtual const std::string& ExecuteContextId() const = 0;
  virtual bool IsApp() const = 0;
  virtual bool UpdatedByBaseProperty() const = 0;

  // --- Payloads ---

  // For components that take or give several payloads in one call. Both wait, and apply the
  // component's mappings. `input` is the payload that `output` was made from; it may be the same.
  virtual Result<PulledPayload> PullPayload() = 0;
  virtual Status PostPayload(Payload output, Payload& input) = 0;

  // Runs another action of the same app to its end, in a run of its own, and gives its output.
  // Whether it fails or not, the variables of `input` and `variables` are left as that run had
  // them.
  virtual Result<std::optional<Payload>> CallAction(std::string_view action_id, Payload& input,
                                                    RunVariables& variables) = 0;

  // --- Expressions ---

  // Recently compiled texts are remembered, so this is cheap enough to call for every payload.
  virtual Result<expression::Expression> NewExpression(std::string_view text) = 0;

  // A snapshot of "tp", "tv", "ap", "av", "cp" and "loomix"; with a payload, also "cv" and "cc".
  virtual Value VariableSet(const Payload* payload) const = 0;

  // Evaluates over the variable set of `payload`, which may be null, and the `extra` variables.
  virtual Result<Value> Eval(const expression::Expression& expression, Payload* payload,
                             Object extra = {}) = 0;
  Result<bool> EvalBool(const expression::Expression& expression, Payload* payload,
                        Object extra = {});

  // --- Files; these only compose paths ---

  // The folder of an app's data, or else the engine's.
  virtual const std::string& DataRoot() const = 0;

  // `path` as seen from the data root or a folder of it. An absolute path and ".." may lead out.
  std::string DataCanonicalPath(std::string_view path, std::string_view sub_folder = {}) const;

  // The same for a path that must stay inside.
  std::string DataRootCanonicalPath(std::string_view path, std::string_view sub_folder = {}) const;

  // A path inside the data root made relative to it; any other is unchanged.
  std::string TrimDataPrefixPath(std::string_view path) const;

  // Where files are kept between runs; the folder itself for an empty name. The property storage
  // belongs to the component's base properties if it has any, and else to the component.
  virtual std::string ActionStoragePath(std::string_view name) const = 0;
  virtual std::string ComponentStoragePath(std::string_view name) const = 0;
  virtual std::string PropertyStoragePath(std::string_view name) const = 0;

  // Each keeps other workers and runs out of that storage while the lock is held. A storage's lock
  // is that of its folder, however the action or base properties that lead there were named.
  virtual Result<KeyedLocks::Held> LockActionStorage() = 0;
  virtual Result<KeyedLocks::Held> LockComponentStorage() = 0;
  virtual Result<KeyedLocks::Held> LockPropertyStorage() = 0;

  // --- The log ---

  virtual const RunLog& Log() const = 0;

  // Prints the run's variable sets, unless `variables_only`, and those of `payload`, under the
  // category `base_category` followed by the component's identifier. Secrets are hidden.
  virtual void LogProperties(const Payload& payload, std::string_view base_category,
                             std::string_view prefix, bool variables_only) const = 0;

  // --- The hub ---

  // The name that users gave to an "AreaId", "LayerId", "KindId" or "PhysicalDeviceId".
  virtual std::optional<std::string> LookupIdMap(std::string_view category,
                                                 std::string_view id) const = 0;

  // An empty text gives an empty password.
  virtual Result<std::string> DecryptPassword(std::string_view encrypted) const = 0;

  // For requests to the outside. The settings are null when there are none to be read, and the
  // chooser when they enable no proxy.
  virtual const std::string& UserAgent() const = 0;
  virtual std::shared_ptr<const ProxyConfig> GetProxyConfig() const = 0;
  virtual std::shared_ptr<const http::ProxyChooser> GetProxyFunc() const = 0;

  virtual Status BusPublish(const bus::Outgoing& message) = 0;
  virtual Result<bus::Reply> BusRequest(const bus::Outgoing& message) = 0;

  // The engine's one object under `id`, made by `factory` at the first call that succeeds. The
  // factory must not ask for another general manager.
  virtual Result<std::shared_ptr<GeneralManager>> GetGeneralManager(
      std::string_view id, const GeneralManager::Factory& factory) = 0;

  // The same for a type that names its identifier in `kId`, made from `arguments`.
  template <typename Shared, typename... Arguments>
  Result<std::shared_ptr<Shared>> GetGeneralManager(const Arguments&... arguments) {
    const auto make = [&] { return std::make_shared<Shared>(arguments...); };
    return std::static_pointer_cast<Shared>(TRY(GetGeneralManager(Shared::kId, make)));
  }
};

// The host of every expression that a component or a mapping evaluates.
class Evaluation : public expression::Host {
 public:
  // The evaluation that `call` belongs to; fails when it is not one of a component.
  static Result<Evaluation*> Of(const expression::Call& call);

  virtual Helper& GetHelper() = 0;

  // Sets `members` in the object that `variable` names, if it names one in a set that may change.
  virtual void Assign(const expression::VariablePath& variable, const Object& members) = 0;
};

}  // namespace velmor::action

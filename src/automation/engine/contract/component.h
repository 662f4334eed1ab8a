// What a component kind is: one function, and one row in a table.
//
//   Outcome Shout(Helper& helper, Payload& input) {
//     const std::string mark = helper.GetProperties().GetStringDefault("Mark", "!");
//     return NewPayload(TRY(input.GetStringPayload(), "failed to get payload") + mark);
//   }
//
//   Family LoudFamily() { return {{{"Shout", Shout}}, LoudFiles().front().content}; }
//
// The engine words the failure above as "component: Shout: failed to get payload: no payload".

#pragma once

#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "automation/engine/contract/helper.h"
#include "automation/engine/contract/payload.h"

namespace velmor::action {

// A payload for the next component, std::nullopt for none, or an error that ends the run.
using Outcome = Result<std::optional<Payload>>;

// Called for each payload that a worker takes. It keeps no state, as any number of workers and runs
// call it at once, and it returns promptly when the helper's context ends.
using Executor = Outcome (*)(Helper& helper, Payload& input);

struct ComponentKind {
  bool IsEncryptedProperty(std::string_view property) const;

  std::string_view name;
  Executor execute = nullptr;
  // What action files hold encrypted. The executor gets it decrypted; debug output hides it.
  std::vector<std::string_view> encrypted_properties;
};

// The kinds of one folder of automation/components.
struct Family {
  std::vector<ComponentKind> kinds;
  // Its part of the component specification document; see components/specification.h.
  std::string_view specification;
};

// `cause` as "component: <kind>: <cause>". The engine does this to every error of an executor that
// is not worded yet, so call it only where the message must name something other than the kind.
Error ComponentError(std::string_view kind, const Error& cause);

// Marks an error as worded, so that the run reports its text as it stands.
Error Verbatim(const Error& error);

// The kinds that action files may name. Filled at start-up, then only read.
class Registry {
 public:
  // Fails on a name that is already taken.
  Status Regist(std::span<const ComponentKind> kinds);

  // The kind of exactly that name; it lives as long as the registry.
  Result<const ComponentKind*> Find(std::string_view name) const;

 private:
  std::map<std::string_view, ComponentKind> kinds_;
};

}  // namespace velmor::action

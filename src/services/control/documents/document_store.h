// What the stores of actions, base properties, triggers and calendars have in common: each is a
// folder of JSON documents that another process reads, and they word their failures alike.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/storage/storage.h"
#include "value/value.h"

namespace velmor::control {

// A document of a listing that could not be read, with the reason. A bad file must not hide the
// others from everyone who lists them, so it is handed to one of these and left out.
using SkipDocument = std::function<void(std::string_view id, const Error& error)>;

// Logs a skipped `noun` at ERROR.
SkipDocument LogSkipped(std::string_view noun);

// Holds nothing open, so the folder may be replaced between two calls. Any thread may use it. A
// missing document is of the kind kErrNotFound. Nothing is logged here.
class DocumentStore {
 public:
  using Parse = std::function<Result<Value>(std::string_view body)>;

  explicit DocumentStore(std::string dsn) : dsn_(std::move(dsn)) {}

  // Opens the store for `work`, which wraps a failure in the name of its step. That then reads
  // "<operation>: error occurred on <step>: ...".
  template <typename Work>
  std::invoke_result_t<Work, storage::Storage&> With(std::string_view operation, Work work) const {
    const auto store = TRY(storage::Open(dsn_), "{}: error occurred on open", operation);
    auto outcome = work(*store);
    if (outcome) return outcome;
    const Error& error = outcome.error();
    return error.WithText(fmt::format("{}: error occurred on {}", operation, error));
  }

  // In the order of the files' names.
  Result<TextList> GetIds() const;

  // The documents that can be read and that `parse` takes, in the order of the files' names.
  Result<std::vector<std::pair<std::string, Value>>> GetParsed(const Parse& parse,
                                                               const SkipDocument& skip) const;

  // These as one JSON list, encoded anew.
  Result<std::string> GetAll(const Parse& parse, const SkipDocument& skip) const;

  // The file as it is.
  Result<std::string> Get(std::string_view id) const;

  // Stores `body`, which must be a JSON object, byte for byte. Tells whether it is new.
  Result<bool> Upsert(std::string_view id, std::string_view body) const;

  // As Upsert(), under an identifier that must be new: fails with storage::kErrDuplicateId when
  // it is taken, by whoever took it first, and then changes nothing.
  Status Create(std::string_view id, std::string_view body) const;

  // `noun` names the kind of document in a failure.
  Status Delete(std::string_view id, std::string_view noun) const;

 private:
  std::string dsn_;
};

// Fails for JSON that is no object, or that nests too deeply to be listed with others.
Result<Value> ParseDocument(std::string_view body);

// As ParseDocument(), for the files that the automation daemons read as JSON or YAML by their first
// byte (actions, base properties and triggers), which may be written by hand: an object in either
// form.
Result<Value> ParseEngineDocument(std::string_view body);

}  // namespace velmor::control

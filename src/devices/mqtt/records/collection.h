// What the tables of brokers, topics, virtual devices and certificates have in common.

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/log/logged.h"
#include "platform/storage/storage.h"
#include "value/value.h"

namespace velmor::mqtt_manager {

// JSON objects under identifiers, which each also holds as its "Id". Every operation opens the
// store anew. A failure is logged, and begins with the operation's name: "GetBroker: failed to
// read: ...". Get() and Modify() fail with kErrNotFound; deleting what is not there succeeds.
class Collection {
 public:
  // Makes a Value of a record's JSON text. A route hands one that counts what the record holds
  // against its request; without one the text is read with json::Parse.
  using Parser = std::function<Result<Value>(std::string_view text)>;

  virtual ~Collection() = default;

  Result<List> GetAll() const;
  Result<Value> Get(std::string_view id) const;

  // A record made of a request's body and ready to be stored. Making it reads no store, and can
  // take long (a certificate's key is decrypted), so callers make it before they take their turn.
  struct Accepted {
    std::string id;
    Value record;
  };

  // A record for Create() under a new identifier, or for Modify() under `id`, whose text `parse`
  // reads. Fails as they do.
  Result<Accepted> AcceptNew(std::string_view body, const Parser& parse = {}) const;
  Result<Accepted> AcceptFor(std::string_view id, std::string_view body,
                             const Parser& parse = {}) const;

  // What clients see of an accepted record, as Create() and Modify() give it once it is stored.
  Value Shown(const Accepted& accepted) const { return Show(accepted.record); }

  // Both take the JSON text of a whole record, or what was accepted of it, and give the record as
  // Get() will.
  Result<Value> Create(std::string_view body) const;
  Result<Value> Create(const Accepted& accepted) const;
  Result<Value> Modify(std::string_view id, std::string_view body) const;
  Result<Value> Modify(const Accepted& accepted) const;

  Status Delete(std::string_view id) const;

  // The store itself, for readers that word their own failures.
  Result<std::unique_ptr<storage::Storage>> Open() const { return storage::Open(dsn_); }

 protected:
  // `noun` ends the names of the operations.
  Collection(std::string noun, std::string dsn) : noun_(std::move(noun)), dsn_(std::move(dsn)) {}

  // Makes a record of a request's body, read by `parse` (ParseObject()), or tells what is wrong
  // with that.
  virtual Result<Value> Accept(std::string_view id, std::string_view body,
                               const Parser& parse) const = 0;

  // A record into and out of its stored form. By default that is its JSON.
  virtual Result<std::string> Pack(const Value& record) const;
  virtual Result<Value> Unpack(std::string_view stored) const;

  // What clients see of a record. By default all of it.
  virtual Value Show(Value record) const { return record; }

  // Calls `work` with the open store, and words and logs a failure as that of `operation`.
  template <typename Work>
  auto Perform(std::string_view operation, Work work) const {
    using Outcome = std::invoke_result_t<Work, storage::Storage&>;
    const auto store = Open();
    return Report(operation, store ? work(**store) : Outcome(store.error().Wrap("failed to open")));
  }

  // Words and logs a failure as that of `operation`.
  template <typename Outcome>
  Outcome Report(std::string_view operation, Outcome outcome) const {
    if (outcome) return outcome;
    return Outcome(log::Logged(log::ProcessLogger(), outcome.error().Wrap("{}", operation)));
  }

 private:
  std::string noun_;
  std::string dsn_;
};

// Reads JSON that must be an object, with `parse` when one is given.
Result<Value> ParseObject(std::string_view text, const Collection::Parser& parse = {});

// The object that is stored under `id`.
Result<Value> ReadObject(const storage::Storage& store, std::string_view id);

}  // namespace velmor::mqtt_manager

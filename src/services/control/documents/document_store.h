// What the stores of actions, base properties, triggers and calendars have in common: each is a
// folder of JSON documents that another process reads, and they word their failures alike.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/io.h"
#include "base/result.h"
#include "net/http/response.h"
#include "platform/storage/storage.h"
#include "value/value.h"

namespace velmor::control {

// A document of a listing that could not be read, with the reason. A bad file must not hide the
// others from everyone who lists them, so it is handed to one of these and left out.
using SkipDocument = std::function<void(std::string_view id, const Error& error)>;

// Logs a skipped `noun` at ERROR.
SkipDocument LogSkipped(std::string_view noun);

// A listing of documents as one JSON list, read and written one document at a time, so that it
// holds one of them however many there are: each may be as large as an entry of a folder. The
// identifiers are listed when it is made; a document that is gone by the time it is written is left
// out, and one that cannot be read or shown is handed to the listing's SkipDocument and left out.
class DocumentListing {
 public:
  using Parse = std::function<Result<Value>(std::string_view body)>;
  // The document's text in the list.
  using Show = std::function<Result<std::string>(std::string_view id, Value document)>;

  DocumentListing(std::string dsn, TextList ids, Parse parse, Show show, SkipDocument skip)
      : dsn_(std::move(dsn)),
        ids_(std::move(ids)),
        parse_(std::move(parse)),
        show_(std::move(show)),
        skip_(std::move(skip)) {}

  // Fails only when the folder cannot be opened, before anything is written, or `out` fails.
  Status WriteTo(Writer& out) const;

  // The whole list as one text, for callers that need it whole.
  Result<std::string> Text() const;

 private:
  std::string dsn_;
  TextList ids_;
  Parse parse_;
  Show show_;
  SkipDocument skip_;
};

// Streams the listing as the body of a JSON reply, so that it is never held whole.
http::Response ListingReply(DocumentListing listing);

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

  // These as one JSON list, each encoded anew, or as `show` gives it.
  Result<DocumentListing> GetAll(Parse parse, SkipDocument skip,
                                 DocumentListing::Show show = {}) const;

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

// As ParseEngineDocument(), but of any value: for listings that show such files as they are.
Result<Value> ParseEngineValue(std::string_view body);

}  // namespace velmor::control

#include "automation/functions/jq/runner/program.h"

extern "C" {
#include <jq.h>
}

#include "base/text.h"
#include "value/convert.h"

namespace velmor::jq {
namespace {

// Owns one of libjq's values. Nearly every function of the library consumes its arguments, and so
// is given a Copy().
class Owned {
 public:
  explicit Owned(jv value) : value_(value) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { jv_free(value_); }

  jv Get() const { return value_; }
  jv Copy() const { return jv_copy(value_); }
  jv_kind Kind() const { return jv_get_kind(value_); }

 private:
  jv value_;
};

jv MakeString(const std::string& text) {
  return jv_string_sized(text.data(), static_cast<int>(text.size()));
}

jv ToLibrary(const Value& value) {
  if (value.IsNull()) return jv_null();
  if (value.IsBool()) return jv_bool(*value.IfBool() ? 1 : 0);
  if (value.IsNumber()) return jv_number(val::Float(value));

  if (value.IsList()) {
    jv array = jv_array();
    for (const Value& element : value.Elements()) {
      array = jv_array_append(array, ToLibrary(element));
    }
    return array;
  }
  if (value.IsObject()) {
    jv object = jv_object();
    for (const auto& [key, member] : value.Members()) {
      object = jv_object_set(object, MakeString(key), ToLibrary(member));
    }
    return object;
  }
  return MakeString(val::String(value));
}

// A string's content, or any other value as JSON.
std::string TextOf(const Owned& value) {
  const Owned text(value.Kind() == JV_KIND_STRING ? value.Copy() : jv_dump_string(value.Copy(), 0));
  return {jv_string_value(text.Get()), static_cast<size_t>(jv_string_length_bytes(text.Copy()))};
}

Result<Value> FromLibrary(const Owned& value, int depth = 0) {
  // The reply puts two levels of its own around a result.
  if (depth >= kMaxNesting - 2) return Error("the result is nested too deeply");

  switch (value.Kind()) {
    case JV_KIND_FALSE:
    case JV_KIND_TRUE:
      return Value(value.Kind() == JV_KIND_TRUE);
    case JV_KIND_NUMBER:
      return Value(jv_number_value(value.Get()));
    case JV_KIND_STRING:
      return Value(TextOf(value));
    case JV_KIND_ARRAY: {
      List list;
      for (int i = 0; i < jv_array_length(value.Copy()); ++i) {
        list.push_back(TRY(FromLibrary(Owned(jv_array_get(value.Copy(), i)), depth + 1)));
      }
      return Value(std::move(list));
    }
    case JV_KIND_OBJECT: {
      Object object;
      for (int i = jv_object_iter(value.Get()); jv_object_iter_valid(value.Get(), i);
           i = jv_object_iter_next(value.Get(), i)) {
        Value member = TRY(FromLibrary(Owned(jv_object_iter_value(value.Get(), i)), depth + 1));
        object.emplace(TextOf(Owned(jv_object_iter_key(value.Get(), i))), std::move(member));
      }
      return Value(std::move(object));
    }
    default:
      return Value();
  }
}

// libjq's own variables are constants of the compiled program. These are taken from the input
// instead, so that one compilation serves all their values.
std::string Prologue(size_t variable_count) {
  std::string prologue;
  for (size_t i = 0; i < variable_count; ++i) {
    prologue += fmt::format(".[{}] as ${} | ", i + 1, static_cast<char>('a' + i));
  }
  return prologue + ".[0] | ";
}

void KeepFirstComplaint(void* complaint, jv message) {
  const Owned owned(message);
  std::string& kept = *static_cast<std::string*>(complaint);
  if (kept.empty()) kept = TextOf(owned);
}

// The library reports both stages alike, and quotes the source, which here holds the prologue.
Error CompileError(std::string_view complaint) {
  const std::string_view reason =
      Cut(TrimPrefix(complaint, "jq: error: "), " at <top-level>").before;
  if (reason.ends_with(" is not defined")) return Errorf("jq compile error: {}", reason);
  return Errorf("jq query parse error: {}",
                ReplaceAll(reason, " (Unix shell quoting issues?)", ""));
}

// Tells why the results have ended: `end` is the invalid value that came in place of the next.
Status CheckEnd(jq_state* state, const Owned& end) {
  if (jv_invalid_has_msg(end.Copy())) return Error(TextOf(Owned(jv_invalid_get_msg(end.Copy()))));
  if (!jq_halted(state)) return {};

  const Owned message(jq_get_error_message(state));
  if (message.Kind() == JV_KIND_INVALID) return {};
  return Error(TextOf(message));
}

}  // namespace

void Program::Teardown::operator()(jq_state* state) const { jq_teardown(&state); }

Program::Program() : state_(jq_init()) {}

Result<Program> Program::Compile(std::string_view query, size_t variable_count) {
  if (Contains(query, '\0')) return CompileError("unexpected NUL character");

  Program program;
  jq_state* state = program.state_.get();
  if (state == nullptr) return Error("jq compile error: out of memory");

  // The library leaves these two uninitialised. There are no further inputs, and no debug output.
  jq_set_input_cb(
      state, [](jq_state*, void*) { return jv_invalid(); }, nullptr);
  jq_set_debug_cb(
      state, [](void*, jv message) { jv_free(message); }, nullptr);

  std::string complaint;
  jq_set_error_cb(state, KeepFirstComplaint, &complaint);
  const bool compiled = jq_compile(state, Prologue(variable_count).append(query).c_str()) != 0;
  jq_set_error_cb(state, nullptr, nullptr);

  if (!compiled) return CompileError(complaint);
  return program;
}

Result<List> Program::Run(const List& inputs, bool all) {
  jq_start(state_.get(), ToLibrary(inputs), 0);

  List results;
  while (all || results.empty()) {
    const Owned result(jq_next(state_.get()));
    if (result.Kind() == JV_KIND_INVALID) {
      TRY(CheckEnd(state_.get(), result), "jq error");
      break;
    }
    results.push_back(TRY(FromLibrary(result), "jq error"));
  }

  // A program that waits in the cache must not hold on to the data.
  jq_start(state_.get(), jv_null(), 0);
  return results;
}

}  // namespace velmor::jq

// A Value as a document that records are read from and written to.

#include "value/convert.h"
#include "value/json.h"
#include "value/record.h"

namespace velmor::codec {
namespace {

class ValueInput : public Input {
 public:
  ValueInput(const Value& value, const ReadOptions& options) : Input(options), value_(value) {}

  // Decimals fail IsNumber(), so they end up as kText along with times and byte strings. A
  // duration is let in by hand, and Text() must then give it as a bare count.
  Shape GetShape() const override {
    if (value_.IsNull()) return Shape::kNull;
    if (value_.IsBool()) return Shape::kBool;
    if (value_.IsNumber() || value_.IfDuration() != nullptr) return Shape::kNumber;
    if (value_.IsList()) return Shape::kList;
    return value_.IsObject() ? Shape::kObject : Shape::kText;
  }

  std::string Text() const override {
    if (const Duration* duration = value_.IfDuration()) return std::to_string(duration->count());
    // Floats are written without an exponent, so that whole ones can fill integer fields.
    return value_.IsFloat() ? val::String(value_) : NaturalText(value_);
  }

  // Null passes the check and visits nothing, since Elements() is empty for it. The first visit
  // that fails ends the walk.
  Status ForEachElement(const ElementVisitor& visit) const override {
    if (!value_.IsList() && !IsNull()) {
      // A lenient reader takes a lone value for a list of itself: for 5, the visitor is called
      // once, with 5.
      return Options().lenient ? visit(*this) : WrongKind("array");
    }
    for (const Value& element : value_.Elements()) TRY(visit(ValueInput(element, Options())));
    return {};
  }

  Status ForEachMember(const MemberVisitor& visit) const override {
    if (!value_.IsObject() && !IsNull()) return WrongKind("object");
    for (const auto& [key, member] : value_.MembersInOrder()) {
      // The input for a member is a temporary that refers to it, so a visitor must not keep it
      // after returning.
      TRY(visit(key, ValueInput(member, Options())));
    }
    return {};
  }

  Result<Value> ToValue() const override { return value_; }
  Result<std::string> ToJson() const override { return json::Encode(value_); }

 private:
  const Value& value_;
};

}  // namespace

// Objects keep the order in which their members were written, which is a record's field order.
class ValueOutput : public Output {
 public:
  // Puts a finished value where the writing stands: into the innermost open list or object, or,
  // with none open, into the result, where a later one replaces it.
  void WriteValue(const Value& value) override {
    if (open_.empty()) {
      whole_ = value;
      return;
    }
    Open& open = open_.back();
    if (open.is_list) {
      open.elements.push_back(value);
      return;
    }
    // A key written twice keeps its first place and takes the last value. `order` thus names each
    // member once, as WithOrder() relies on.
    const auto [member, added] = open.members.insert_or_assign(std::move(open.key), value);
    if (added) open.order.push_back(&*member);
  }

  void WriteText(std::string_view text) override { WriteValue(text); }

  // Text that does not parse writes nothing and fails the whole output.
  void WriteJson(std::string_view text) override {
    const Result<Value> value = json::Parse(text);
    value ? WriteValue(*value) : Fail(value.error());
  }

  void BeginList() override { open_.push_back({.is_list = true}); }
  void EndList() override { Close(); }
  void BeginObject() override { open_.push_back({.is_list = false}); }
  // Needs an open object; the key waits there for the next value.
  void WriteKey(std::string_view key) override { open_.back().key = key; }
  void EndObject() override { Close(); }

  // The first error is kept, since later ones may only follow from it.
  void Fail(Error error) override {
    if (status_) status_ = std::move(error);
  }

  // Moves the result out, so it is to be called once, after the last write.
  Result<Value> Finish() {
    TRY(status_);
    return std::move(whole_);
  }

 private:
  struct Open {
    bool is_list = false;
    List elements;
    Object members;
    std::vector<const Object::value_type*> order;  // Of `members`, as they were written.
    std::string key;
  };

  // The container leaves the stack before it is written, so that WriteValue() puts it into the one
  // around it. Moving a map leaves its nodes where they are, so the pointers in `order` still
  // hold.
  void Close() {
    Open open = std::move(open_.back());
    open_.pop_back();
    WriteValue(open.is_list ? Value(std::move(open.elements))
                            : Value::WithOrder(std::move(open.members), std::move(open.order)));
  }

  std::vector<Open> open_;
  Value whole_;
  Status status_;
};

Status ReadValue(const Value& value, Readable target, const ReadOptions& options) {
  return target.Read(ValueInput(value, options));
}

// A source that writes nothing gives null.
Result<Value> BuildValue(Writable source) {
  ValueOutput output;
  source.Write(output);
  return output.Finish();
}

}  // namespace velmor::codec

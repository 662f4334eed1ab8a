#include "value/record.h"

#include "base/text.h"
#include "base/utf8.h"
#include "value/json.h"

namespace velmor::codec {
namespace {

using ReadField = BoundField<Readable>;

const ReadField* FindField(std::span<const ReadField> fields, std::string_view key) {
  for (const ReadField& field : fields) {
    if (field.traits.name == key) return &field;
  }
  for (const ReadField& field : fields) {
    if (utf8::EqualFold(field.traits.name, key)) return &field;
  }
  return nullptr;
}

// A wrong-kind error gains its path on the way out, so that reading itself need not track one.
Error WithinField(const Error& error, std::string_view name) {
  const auto* inner = error.As<WrongKindDetail>();
  if (inner == nullptr) return error;

  WrongKindDetail detail = *inner;
  detail.field =
      inner->field.empty() ? std::string(name) : fmt::format("{}.{}", name, inner->field);
  return WrongKindError(std::move(detail));
}

Status ReadMember(const Input& input, const ReadField& field) {
  if (!field.traits.quoted || input.IsNull()) return field.member.Read(input);

  std::string text;
  TRY(ReadAny(input, text));
  return json::Read(text, field.member, {});
}

void WriteQuoted(Output& output, Writable member) {
  const Result<std::string> text = json::Write(member, {});
  if (!text) return output.Fail(text.error());
  *text == "null" ? output.WriteValue(nullptr) : output.WriteText(*text);
}

}  // namespace

Status ReadFields(const Input& input, std::span<const ReadField> fields) {
  Status first_misfit;
  const Status walked =
      input.ForEachMember([&](std::string_view key, const Input& member) -> Status {
        const ReadField* field = FindField(fields, key);
        if (field == nullptr) {
          if (member.Options().refuse_unknown) return Errorf("unknown field {}", Quote(key));
          return {};
        }

        const Status read = ReadMember(member, *field);
        if (read || read.error().As<WrongKindDetail>() == nullptr) return read;
        if (first_misfit) first_misfit = WithinField(read.error(), field->traits.name);
        return {};
      });
  return first_misfit ? walked : first_misfit;
}

void WriteFields(Output& output, std::span<const BoundField<Writable>> fields) {
  output.BeginObject();
  for (const auto& [traits, member] : fields) {
    if (traits.omit_empty && member.IsEmpty()) continue;

    output.WriteKey(traits.name);
    if (traits.null_if_empty && member.IsEmpty()) {
      output.WriteValue(nullptr);
    } else if (traits.quoted) {
      WriteQuoted(output, member);
    } else {
      member.Write(output);
    }
  }
  output.EndObject();
}

}  // namespace velmor::codec

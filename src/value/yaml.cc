/*
 * Turns the events of yaml-cpp's parser into one Value, and writes a Value through its emitter.
 * While reading, Builder keeps a stack of open collections: scalars, aliases and closed
 * collections pass through Add into the innermost one, and what arrives with none open becomes the
 * document. Refusals inside Builder are thrown as the parser's exception, which Parse turns into
 * an error naming the line. ResolvePlain serves both directions, since the writer asks it which
 * texts need quotes, so a spelling changed there changes both.
 */
#include "value/yaml.h"

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

#include "base/encoding.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::yaml {
namespace {

// yaml-cpp's tag for a plain scalar that carries none; a quoted one gets "!" instead and therefore
// stays text.
constexpr std::string_view kPlainTag = "?";
constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";
constexpr std::string_view kMergeKey = "<<";
// At four characters a byte and two quotes, a key of 255 bytes counts as 1022 and stays implicit,
// while one of 256 counts as 1026 and takes the long form.
constexpr size_t kLongestImplicitKey = 1024;
constexpr size_t kMaxAliasedValues = 1'000'000;

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::find(words, text) != words.end();
}

// Returns nothing for what is not a number. It works on its own copy, so the caller still has the
// text with its underscores.
std::optional<Value> ResolveNumber(std::string text) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const size_t sign = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
  if (IsOneOf(text.substr(sign), {".inf", ".Inf", ".INF"})) {
    return text.starts_with('-') ? -kInfinity : kInfinity;
  }
  if (IsOneOf(text, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  // Checked before underscores are dropped, or "_1" would read as 1.
  if (text.starts_with('_')) return std::nullopt;

  std::erase(text, '_');
  if (const auto whole = ParseInt(text, kBaseFromPrefix)) return *whole;
  if (const auto whole = ParseInt<uint64_t>(text, kBaseFromPrefix)) return *whole;
  // Keeps words such as "inf" as texts whatever ParseFloat takes; "1.2.3" passes here and is left
  // to ParseFloat to refuse.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  if (const auto real = ParseFloat(text)) return *real;
  return std::nullopt;
}

Value ResolvePlain(const std::string& text) {
  if (IsOneOf(text, {"", "~", "null", "Null", "NULL"})) return {};
  if (IsOneOf(text, {"true", "True", "TRUE"})) return true;
  if (IsOneOf(text, {"false", "False", "FALSE"})) return false;
  return ResolveNumber(text).value_or(text);
}

// A standard tag checks the plain reading instead of replacing it: "!!float 2" gives 2.0, while
// "!!int x" fails.
Result<Value> ResolveScalar(std::string_view tag, std::string text) {
  if (tag == kPlainTag) return ResolvePlain(text);
  if (!tag.starts_with(kStandardTagPrefix)) return Value(std::move(text));

  const std::string_view type = tag.substr(kStandardTagPrefix.size());
  if (type == "binary") {
    std::erase_if(text, IsAsciiSpace);
    return Value(TRY(DecodeBase64(text)));
  }
  if (!IsOneOf(type, {"null", "bool", "int", "float"})) return Value(std::move(text));

  const Value value = ResolvePlain(text);
  if (type == "float" && value.IsNumber()) return Value(val::Float(value));
  if ((type == "null" && value.IsNull()) || (type == "bool" && value.IsBool()) ||
      (type == "int" && value.IsInteger())) {
    return value;
  }
  return Errorf("cannot decode {} as a !!{}", Quote(text), type);
}

// yaml-cpp turns the escapes \N and \_ into single Latin-1 bytes.
std::string WidenStrayBytes(std::string_view text) {
  std::string widened;
  while (!text.empty()) {
    const utf8::Character next = utf8::DecodeFirst(text);
    // An invalid byte stands for the code point of the same number, so 0xA0 becomes U+00A0;
    // without the cast, a signed char would be negative.
    utf8::Append(widened, next.valid ? next.code : static_cast<unsigned char>(text.front()));
    text.remove_prefix(next.size);
  }
  return widened;
}

// Builds the value from the parser's events, and stops the parser by throwing its own exception.
class Builder : public YAML::EventHandler {
 public:
  Value Take() { return std::move(document_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Add(mark, anchor, {}); }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& text) override {
    Result<Value> value = ResolveScalar(tag, WidenStrayBytes(text));
    if (!value) throw YAML::ParserException(mark, value.error().Text());
    // A quoted "<<" is an ordinary key.
    Add(mark, anchor,
        {.value = std::move(*value), .merges = tag == kPlainTag && text == kMergeKey});
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    // An anchor is recorded once its node is complete, so an alias inside that node, as in "&a
    // [*a]", finds nothing.
    if (found == anchors_.end()) throw YAML::ParserException(mark, "anchor contains itself");

    // Counted before the copy is made and over the whole document, so many small aliases weigh as
    // much as one large one.
    aliased_values_ += found->second.size;
    if (aliased_values_ > kMaxAliasedValues) {
      throw YAML::ParserException(mark, "document contains excessive aliasing");
    }
    Add(mark, YAML::NullAnchor, found->second);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // The end event brings no mark or anchor, so both wait here for Close.
    open_.push_back({.node = {.value = List()}, .mark = mark, .anchor = anchor});
  }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({.node = {.value = Object()}, .mark = mark, .anchor = anchor});
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapEnd() override { Close(); }

 private:
  struct Node {
    Value value;
    size_t size = 1;  // The values in it, with aliases expanded.
    // Zero for a scalar or an empty collection, otherwise one more than the highest child: 2 for
    // [[1]].
    int height = 0;
    bool merges = false;
  };

  struct Collection {
    Node node;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    // A key still waiting for its member; when empty, the next node in a mapping is a key.
    std::optional<Node> key;
    // What "<<" names, held until the mapping closes because own members may follow it.
    List merged;
  };

  void Add(const YAML::Mark& mark, YAML::anchor_t anchor, Node node) {
    // Height is measured rather than the stack, because an alias brings nested values without
    // opening a collection.
    if (node.height > kMaxNesting) throw YAML::ParserException(mark, "exceeded max depth");
    // Must come before the moves below, which take the value out of the node.
    if (anchor != YAML::NullAnchor) anchors_[anchor] = node;
    if (open_.empty()) {
      document_ = std::move(node.value);
      return;
    }

    Collection& parent = open_.back();
    parent.node.size += node.size;
    parent.node.height = std::max(parent.node.height, node.height + 1);
    if (parent.node.value.IsList()) {
      parent.node.value.MutableList().push_back(std::move(node.value));
    } else if (!parent.key) {
      parent.key = std::move(node);
    } else {
      AddMember(mark, parent, *std::exchange(parent.key, std::nullopt), std::move(node.value));
    }
  }

  static void AddMember(const YAML::Mark& mark, Collection& parent, const Node& key, Value member) {
    if (key.merges) {
      parent.merged = member.IsList() ? member.Elements() : List{member};
      return;
    }
    if (key.value.IsList() || key.value.IsObject()) {
      throw YAML::ParserException(mark, "invalid map key");
    }

    // Keys are compared as text, so 1 and "1" in one mapping collide and are refused.
    const std::string name = val::String(key.value);
    if (!parent.node.value.MutableObject().emplace(name, std::move(member)).second) {
      throw YAML::ParserException(mark, fmt::format("mapping key {} already defined", Quote(name)));
    }
  }

  // A mapping's own members win over merged ones, and those of an earlier source over a later.
  void Close() {
    Collection closed = std::move(open_.back());
    // Popped before Add, which would otherwise put the collection into itself.
    open_.pop_back();

    for (const Value& source : closed.merged) {
      if (!source.IsObject()) {
        throw YAML::ParserException(closed.mark,
                                    "map merge requires map or sequence of maps as the value");
      }
      // Names already present are skipped by insert, so the order of this loop decides which
      // source wins.
      closed.node.value.MutableObject().insert(source.Members().begin(), source.Members().end());
    }
    Add(closed.mark, closed.anchor, std::move(closed.node));
  }

  std::vector<Collection> open_;
  std::map<YAML::anchor_t, Node> anchors_;
  size_t aliased_values_ = 0;
  Value document_;
};

// Quotes what a reader of YAML 1.1 or 1.2 would take for something other than a text.
void EmitText(YAML::Emitter& out, const std::string& text) {
  // An empty text resolves to null, so the first test keeps front() from an empty string. A
  // leading digit is quoted because other readers take 2024-01-02 for a date.
  if (!ResolvePlain(text).IsText() || IsDigit(text.front()) ||
      !std::ranges::all_of(utf8::Decode(text), utf8::IsPrintable) ||
      IsOneOf(AsciiLower(text), {"y", "n", "yes", "no", "on", "off", "=", kMergeKey})) {
    out << YAML::DoubleQuoted;
  }
  out << text;
}

void EmitScalar(YAML::Emitter& out, const Value& value) {
  const double number = value.IsFloat() ? val::Float(value) : 0;
  if (value.IsNull()) {
    out << YAML::Null;
  } else if (std::isnan(number)) {
    out << ".nan";
  } else if (std::isinf(number)) {
    out << (number > 0 ? ".inf" : "-.inf");
  } else if (value.IsBool() || value.IsNumber()) {
    out << (value.IsFloat() ? val::String(value) : NaturalText(value));
  } else if (const std::string* bytes = value.IfBytes()) {
    out << YAML::SecondaryTag("binary") << EncodeBase64(*bytes);
  } else {
    EmitText(out, NaturalText(value));
  }
}

Status Emit(YAML::Emitter& out, const Value& value, int depth) {
  // The root has depth 0, so this bound matches the height that Add accepts when reading.
  if (depth > kMaxNesting) return Error("yaml: exceeded max depth");

  if (const List* elements = value.IfList()) {
    out << (elements->empty() ? YAML::Flow : YAML::Block) << YAML::BeginSeq;
    for (const Value& element : *elements) TRY(Emit(out, element, depth + 1));
    out << YAML::EndSeq;
  } else if (value.IsObject()) {
    const Value::MemberSequence members = value.MembersInOrder();
    out << (members.empty() ? YAML::Flow : YAML::Block) << YAML::BeginMap;
    for (const auto& [key, member] : members) {
      // A reader refuses a key of more than 1024 characters before its ":", and escaping can
      // make a text four times longer: such keys are written after "? " instead.
      if (key.size() * 4 + 2 > kLongestImplicitKey) out << YAML::LongKey;
      out << YAML::Key;
      EmitText(out, key);
      out << YAML::Value;
      TRY(Emit(out, member, depth + 1));
    }
    out << YAML::EndMap;
  } else {
    EmitScalar(out, value);
  }
  return {};
}

}  // namespace

Result<std::string> Encode(const Value& value) {
  YAML::Emitter out;
  TRY(Emit(out, value, 0));
  if (!out.good()) return Errorf("yaml: {}", out.GetLastError());
  return std::string(out.c_str(), out.size()) + '\n';
}

Result<Value> Parse(std::string_view text) {
  std::istringstream stream{std::string(text)};
  Builder builder;
  try {
    // Called once, so documents after the first are not built. An empty stream brings no events,
    // and the Value stays null.
    YAML::Parser(stream).HandleNextDocument(builder);
  } catch (const YAML::Exception& failure) {
    // Marks count lines from zero.
    return Errorf("yaml: line {}: {}", failure.mark.line + 1, failure.msg);
  }
  return builder.Take();
}

Result<Value> ParseJsonOrYaml(std::string_view text) {
  text = TrimPrefix(text, "\xEF\xBB\xBF");
  // No second try follows: "{Components: []}" is taken for JSON and fails, though it is valid
  // YAML. A space or comment in front selects YAML.
  if (text.starts_with('{') || text.starts_with('[')) {
    return TRY(json::Parse(text), "unmarshal json");
  }
  return TRY(Parse(text), "unmarshal yaml");
}

}  // namespace velmor::yaml

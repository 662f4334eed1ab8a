/*
 * Reads mail addresses by recursive descent and writes them back in a form fit for a header.
 * ParseAddress() goes through ParseAddressList(), which gives a Parser the whole text. Its methods
 * consume `rest_` from the front and pass on the first error; ReadList() splits entries and
 * ReadEntry() tells bare addresses, named ones and groups apart. Address::ToString() goes the
 * other way and quotes or encodes the name where needed.
 */
#include "net/smtp/address.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "net/http/media_type.h"
#include "net/smtp/encoding.h"

namespace velmor::smtp {
namespace {

using Addresses = std::vector<Address>;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The cast keeps the bytes of UTF-8, which are negative where `char` is signed, from counting as
// control characters.
bool IsControl(char c) { return (static_cast<unsigned char>(c) < ' ' && c != '\t') || c == '\x7F'; }
bool IsAtomCharacter(char c) { return !IsBlank(c) && !Contains("()<>[]:;@\\,.\"", c); }
bool IsAtomCharacterOrDot(char c) { return IsAtomCharacter(c) || c == '.'; }
bool IsLiteralCharacter(char c) { return !IsBlank(c) && !Contains("[]\\<>", c); }

bool IsDotAtom(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, IsAtomCharacterOrDot) &&
         !text.starts_with('.') && !text.ends_with('.') && !Contains(text, "..");
}

// A dot is no atom character, so "J. Doe" gets quotes while "Jo Doe" stays bare. A name that is
// already an encoded word in ASCII passes as plain and is not encoded twice.
std::string FormatName(const std::string& name) {
  if (NeedsEncoding(name)) return EncodeWords(name, WordEncoding::kB);
  const bool is_plain =
      std::ranges::all_of(name, [](char c) { return IsAtomCharacter(c) || IsBlank(c); });
  return is_plain ? name : http::QuoteParameter(name);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : rest_(text) {}

  Result<Addresses> ReadWhole() {
    // With these refused, nothing that is read can break out of a header's or a command's line.
    if (std::ranges::any_of(rest_, IsControl)) return Error("mail: control character in address");
    if (!utf8::IsValid(rest_)) return Error("mail: invalid utf-8 in address");
    // Commas and blanks alone are an error, whereas an empty group such as "Nobody:;" gives an
    // empty list.
    if (Trim(rest_, " \t,").empty()) return Error("mail: no address");

    TRY(ReadList(/*in_group=*/false));
    return std::move(addresses_);
  }

 private:
  Status ReadList(bool in_group) {
    for (bool separated = true;;) {
      TRY(SkipComments());
      if (in_group ? ConsumePrefix(rest_, ";") : rest_.empty()) return {};
      if (ConsumePrefix(rest_, ",")) {
        separated = true;
      } else if (std::exchange(separated, false)) {
        TRY(ReadEntry(in_group));
      } else {
        return Error(in_group ? "mail: unclosed group" : "mail: expected comma");
      }
    }
  }

  Status ReadEntry(bool in_group) {
    const std::string_view start = rest_;
    if (Result<std::string> bare = ReadAddressProper()) {
      std::string comment = TRY(SkipComments());
      addresses_.push_back({std::move(comment), std::move(*bare)});
      return {};
    }

    rest_ = start;
    std::string name = TRY(ReadPhrase());
    // The group's name is dropped and its members join the same list. `in_group` bars a group
    // within a group, which then fails for want of "<".
    if (!in_group && !name.empty() && ConsumePrefix(rest_, ":")) return ReadList(/*in_group=*/true);
    if (!ConsumePrefix(rest_, "<")) return Error("mail: missing '@' or angle-addr");
    TRY(SkipComments());
    std::string address = TRY(ReadAddressProper());
    TRY(SkipComments());
    if (!ConsumePrefix(rest_, ">")) return Error("mail: unclosed angle-addr");
    addresses_.push_back({std::move(name), std::move(address)});
    return {};
  }

  Result<std::string> ReadAddressProper() {
    std::string local = rest_.starts_with('"') ? TRY(ReadQuoted()) : TRY(ReadDotAtom());
    if (local.empty()) return Error("mail: empty quoted string in addr-spec");
    if (!IsDotAtom(local)) local = http::QuoteParameter(local);
    if (!ConsumePrefix(rest_, "@")) return Error("mail: missing @ in addr-spec");
    if (!ConsumePrefix(rest_, "[")) return local + "@" + TRY(ReadDotAtom());

    const std::string_view literal = ConsumeWhile(rest_, IsLiteralCharacter);
    if (!ConsumePrefix(rest_, "]")) return Error("mail: unclosed domain-literal");
    return fmt::format("{}@[{}]", local, literal);
  }

  Result<std::string> ReadDotAtom() {
    // Takes the longest run before judging it, so "a..b" is refused whole.
    const std::string_view atom = ConsumeWhile(rest_, IsAtomCharacterOrDot);
    if (!IsDotAtom(atom)) return Error("mail: invalid addr-spec");
    return std::string(atom);
  }

  // Encoded words are words like any other here, and so reach the recipient as they were given.
  Result<std::string> ReadPhrase() {
    std::vector<std::string> words;
    while (true) {
      TRY(SkipComments());
      if (rest_.starts_with('"')) {
        words.push_back(TRY(ReadQuoted()));
      } else if (const auto atom = ConsumeWhile(rest_, IsAtomCharacterOrDot); !atom.empty()) {
        words.emplace_back(atom);
      } else {
        return Join(words, " ");
      }
    }
  }

  Result<std::string> ReadQuoted() {
    std::string text;
    // The closing quote is looked for before a character is taken, and TakeCharacter() takes a
    // backslash together with what follows, so an escaped quote does not end the string.
    for (rest_.remove_prefix(1); !ConsumePrefix(rest_, "\"");) {
      if (!TakeCharacter(text)) return Error("mail: unclosed quoted-string");
    }
    return text;
  }

  // Passes over blanks and comments, and gives the text of the last comment.
  Result<std::string> SkipComments() {
    std::string text;
    for (ConsumeWhile(rest_, IsBlank); ConsumePrefix(rest_, "("); ConsumeWhile(rest_, IsBlank)) {
      text.clear();
      for (int depth = 1; depth > 0;) {
        // Depth is judged by the next character; an escaped parenthesis has a backslash in front
        // and does not count.
        if (rest_.starts_with('(')) ++depth;
        if (rest_.starts_with(')')) --depth;
        if (!TakeCharacter(text)) return Error("mail: misformatted parenthetical comment");
      }
      // The closing parenthesis was taken too: "(the (first))" leaves "the (first))", and this
      // removes the last one.
      text.pop_back();
    }
    return text;
  }

  // Moves one character, which a backslash may precede, to `text`.
  bool TakeCharacter(std::string& text) {
    ConsumePrefix(rest_, "\\");
    if (rest_.empty()) return false;
    text += rest_.front();
    rest_.remove_prefix(1);
    return true;
  }

  std::string_view rest_;
  Addresses addresses_;
};

}  // namespace

std::string Address::ToString() const {
  return name.empty() ? address : fmt::format("{} <{}>", FormatName(name), address);
}

Result<Address> ParseAddress(std::string_view text) {
  const Addresses addresses = TRY(ParseAddressList(text));
  if (addresses.size() != 1) return Errorf("mail: expected single address, got {}", Quote(text));
  return addresses.front();
}

Result<Addresses> ParseAddressList(std::string_view text) { return Parser(text).ReadWhole(); }

}  // namespace velmor::smtp

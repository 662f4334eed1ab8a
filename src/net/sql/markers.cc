/*
 * Finds the argument markers in a statement by cutting its text into pieces from the front.
 * OpaqueEnd measures a piece that can hold no marker, asking PeculiarEnd first, and RewriteMarkers
 * copies such pieces and hands the markers to a callback. PositionalText uses that callback to
 * number named markers and to record their names in `order`, from which Arrange later lines up the
 * values.
 */
#include "net/sql/markers.h"

#include <algorithm>

#include "base/text.h"

namespace velmor::sql {
namespace {

constexpr size_t kNowhere = std::string_view::npos;

bool IsNameByte(char c) {
  return IsAsciiAlphanumeric(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// These measure the piece that `text` begins with; one that is never closed runs to the end.

size_t NameEnd(std::string_view text, size_t from) {
  return std::find_if_not(text.begin() + from, text.end(), IsNameByte) - text.begin();
}

size_t Through(std::string_view text, std::string_view closing, size_t from) {
  const size_t found = text.find(closing, from);
  return found == kNowhere ? text.size() : found + closing.size();
}

// Starts at 1, past the opening quote. A doubled closing quote or, where asked for, a backslash
// takes the next byte with it: in "'a''b'" the pair at 2 is skipped and the end is 6.
size_t QuotedEnd(std::string_view text, char closing, bool backslash_escapes) {
  for (size_t at = 1; at < text.size(); ++at) {
    const bool doubled = text[at] == closing && at + 1 < text.size() && text[at + 1] == closing;
    if (doubled || (backslash_escapes && text[at] == '\\')) {
      ++at;
    } else if (text[at] == closing) {
      return at + 1;
    }
  }
  return text.size();
}

size_t NestedCommentEnd(std::string_view text) {
  size_t at = 0;
  int depth = 0;
  do {
    const std::string_view pair = text.substr(at, 2);
    const int change = static_cast<int>(pair == "/*") - static_cast<int>(pair == "*/");
    depth += change;
    at += change != 0 ? 2 : 1;
  } while (depth > 0 && at < text.size());
  return at;
}

// What only one server has; 0 for anything else.
size_t PeculiarEnd(std::string_view text, Dialect dialect) {
  const char first = text.front();
  if (dialect == Dialect::kMysql) {
    if (first == '\'' || first == '"') return QuotedEnd(text, first, true);
    if (first == '`') return QuotedEnd(text, first, false);
    if (first == '#') return Through(text, "\n", 1);
    if (text.starts_with("/*")) return Through(text, "*/", 2);
  } else if (dialect == Dialect::kPostgres) {
    if (StartsWithIgnoreCase(text, "E'")) return 1 + QuotedEnd(text.substr(1), '\'', true);
    // A dollar quote closes with its own tag: "$x$ $$ $x$" runs to the second "$x$". In "$1," no
    // "$" follows the name, so it is left as a marker.
    if (first == '$' && text.substr(NameEnd(text, 1)).starts_with('$')) {
      const std::string_view tag = text.substr(0, NameEnd(text, 1) + 1);
      return Through(text, tag, tag.size());
    }
  } else if (first == '[') {
    return QuotedEnd(text, ']', false);
  }
  return 0;
}

// A piece in which no marker is to be looked for; 0 when a marker may begin here.
size_t OpaqueEnd(std::string_view text, Dialect dialect) {
  // The server's own rules must come first, or the general ones would end "'\'?'" in MySQL at the
  // second quote.
  if (const size_t end = PeculiarEnd(text, dialect)) return end;

  const char first = text.front();
  if (first == '\'' || first == '"') return QuotedEnd(text, first, false);
  if (text.starts_with("--")) return Through(text, "\n", 2);
  if (text.starts_with("/*")) return NestedCommentEnd(text);
  // A cast or a system variable is taken with its name, so that the second ":" or "@" does not
  // begin a marker.
  if (text.starts_with("::") || text.starts_with("@@")) return NameEnd(text, 2);
  if (Contains("?$:@", first)) return 0;

  // A "$" within a name belongs to it.
  size_t end = NameEnd(text, 0);
  while (end > 0 && text.substr(end).starts_with('$')) end = NameEnd(text, end + 1);
  // At least one byte, or a space or a comma would give 0, which stands for a marker.
  return std::max<size_t>(end, 1);
}

}  // namespace

std::string Marker(Dialect dialect, size_t position) {
  if (dialect == Dialect::kPostgres) return fmt::format("${}", position);
  if (dialect == Dialect::kSqlServer) return fmt::format("@p{}", position);
  return "?";
}

std::string BuildPlaceholders(Dialect dialect, size_t fields, size_t records) {
  std::string text;
  for (size_t record = 0; record < records; ++record) {
    text += record == 0 ? "(" : ",(";
    for (size_t field = 0; field < fields; ++field) {
      if (field > 0) text += ',';
      text += Marker(dialect, record * fields + field + 1);
    }
    text += ')';
  }
  return text;
}

std::string RewriteMarkers(std::string_view text, Dialect dialect,
                           const std::function<std::string(std::string_view)>& replace) {
  std::string rewritten;
  int brackets = 0;
  while (!text.empty()) {
    const size_t opaque = OpaqueEnd(text, dialect);
    // A "?" stands alone, whatever follows. A bare ":" or "@", as in ":=", makes a piece of one
    // byte, which is copied as it is.
    const size_t marker = text.starts_with('?') ? 1 : NameEnd(text, 1);
    const std::string_view piece = text.substr(0, opaque > 0 ? opaque : marker);
    bool is_marker = opaque == 0 && (piece == "?" || piece.size() > 1);
    if (dialect == Dialect::kPostgres) {
      // Within brackets, ":n" is the bound of an array's slice.
      brackets += static_cast<int>(piece == "[") - static_cast<int>(piece == "]" && brackets > 0);
      // In "x[y[1]:b]" the count goes 1, 2, 1 before ":b" is met, so that stays in the text.
      is_marker = is_marker && !(brackets > 0 && piece.starts_with(':'));
    }
    rewritten += is_marker ? replace(piece) : std::string(piece);
    text.remove_prefix(piece.size());
  }
  return rewritten;
}

PositionalText::PositionalText(std::string_view original, Dialect dialect, const TextList& names)
    : text(original) {
  // Without names the text stays as it is and `order` empty, which lets Arrange pass the values by
  // position.
  if (names.empty()) return;

  // SQL Server takes "@name" itself; elsewhere "@name" is the server's own (a variable, or an
  // operator before a name), so that only the statement's ":name" marks an argument there, and
  // the payload's names decide nothing.
  const bool server_names = dialect == Dialect::kSqlServer;
  text = RewriteMarkers(original, dialect, [&](std::string_view marker) {
    const std::string_view name = marker.substr(1);
    const bool named = server_names ? Contains(":@", marker.front()) &&
                                          std::ranges::find(names, name) != names.end()
                                    : marker.front() == ':';
    if (!named) return std::string(marker);

    // PostgreSQL learns an argument's type from all the places where its number stands.
    const auto earlier = std::ranges::find(order, name);
    // ":b, :a, :b" becomes "$1, $2, $1" with `order` {b, a}; in MySQL it becomes "?, ?, ?" with
    // {b, a, b}, as every "?" takes a value of its own.
    if (dialect == Dialect::kPostgres && earlier != order.end()) {
      return Marker(dialect, earlier - order.begin() + 1);
    }
    order.emplace_back(name);
    return Marker(dialect, order.size());
  });
}

Result<List> PositionalText::Arrange(const Arguments& arguments, size_t expected) const {
  // Values with names never go by position: when `order` is empty the list stays empty too, and
  // passes only if the server expects 0.
  List values = order.empty() && arguments.names.empty() ? arguments.values : List();
  for (const std::string& name : order) {
    const auto found = std::ranges::find(arguments.names, name);
    if (found == arguments.names.end()) return Errorf("sql: no argument for parameter {}", name);
    values.push_back(arguments.values[found - arguments.names.begin()]);
  }

  if (values.size() != expected) {
    return Errorf("sql: expected {} arguments, got {}", expected, values.size());
  }
  return values;
}

}  // namespace velmor::sql

/*
 * Edits a worksheet by cutting its XML into byte ranges instead of building a tree. Parse finds
 * the sheet data and notes where its rows begin and end; SetRow builds the new text of one row
 * from its old cells and the given ones, and files it under the row's number. Render then merges
 * the original rows with the changed ones into a list of pieces, which SheetRendering hands out in
 * order. The original text is not modified after Parse, so the noted offsets stay valid through
 * any number of edits.
 */
#include "base/xlsx/sheet_data.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor::xlsx {
namespace {

// Where the element `tag` begins at or after `from`, not counting longer names that start alike.
size_t FindElement(std::string_view xml, std::string_view tag, size_t from, size_t until) {
  const std::string opening = "<" + std::string(tag);
  for (size_t at = xml.find(opening, from); at < until; at = xml.find(opening, at + 1)) {
    // The character behind the name decides: a search for "c" passes over "<col>" but takes "<c
    // r=", "<c>" and "<c/>".
    const size_t next = at + opening.size();
    if (next < xml.size() && Contains(" \t\r\n/>", xml[next])) return at;
  }
  return std::string_view::npos;
}

// An element that begins at `begin`: its opening tag's end, and its own end.
struct ElementSpan {
  size_t tag_end = 0;
  size_t end = 0;
  bool empty = false;
};

// Gives nothing when the tag or the element does not end. The first closing tag of the same name
// counts as the end, which suits elements that do not nest in their own kind, such as rows and
// cells.
std::optional<ElementSpan> SpanOf(std::string_view xml, std::string_view tag, size_t begin) {
  const size_t close = xml.find('>', begin);
  if (close == std::string_view::npos) return std::nullopt;
  ElementSpan span{.tag_end = close + 1};
  if (xml[close - 1] == '/') {
    span.end = span.tag_end;
    span.empty = true;
    return span;
  }
  const std::string closing = "</" + std::string(tag) + ">";
  const size_t end = xml.find(closing, span.tag_end);
  if (end == std::string_view::npos) return std::nullopt;
  span.end = end + closing.size();
  return span;
}

// The value of an attribute in an opening tag.
std::optional<std::string_view> Attribute(std::string_view tag, std::string_view name) {
  // Starting at the first space skips the element's name; a tag without attributes has none, and
  // the loop does not run.
  size_t at = tag.find_first_of(" \t\r\n");
  while (at < tag.size()) {
    at = tag.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    const size_t equals = tag.find('=', at);
    if (equals == std::string_view::npos) break;
    const std::string_view key = TrimSpace(tag.substr(at, equals - at));
    const size_t quote = tag.find_first_of("\"'", equals);
    if (quote == std::string_view::npos) break;
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    // It is returned as written, with its entities not decoded.
    const size_t closing = tag.find(tag[quote], quote + 1);
    if (closing == std::string_view::npos) break;
    if (key == name) return tag.substr(quote + 1, closing - quote - 1);
    at = closing + 1;
  }
  return std::nullopt;
}

struct CellReference {
  int64_t column = 0;
  int64_t row = 0;
};

// Reads letters as a number in base 26 whose digits run from 1 to 26: "AB12" gives column 1 * 26 +
// 2 = 28 and row 12. Text without leading letters or without a readable row gives nothing.
std::optional<CellReference> ParseReference(std::string_view text) {
  CellReference reference;
  size_t at = 0;
  for (; at < text.size() && IsAsciiLetter(text[at]); ++at) {
    reference.column = reference.column * 26 + (AsciiUpper(text[at]) - 'A' + 1);
    // Checked at each letter, so that a long run of them cannot overflow the column.
    if (reference.column > kMaxColumns) return std::nullopt;
  }
  const Result<int64_t> row = ParseInt(text.substr(at));
  if (at == 0 || !row) return std::nullopt;
  reference.row = *row;
  return reference;
}

// The reverse of the reading in ParseReference. Since no digit is zero, one is subtracted before
// each division: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1 gives "A", so "AB"; 26 gives "Z"
// alone.
std::string ColumnLetters(int64_t column) {
  std::string letters;
  for (; column > 0; column = (column - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
  }
  return letters;
}

std::string CellName(int64_t column, int64_t row) {
  return ColumnLetters(column) + std::to_string(row);
}

bool IsHexWord(std::string_view text) {
  return text.size() == 4 && std::ranges::all_of(text, IsHexDigit);
}

// A cell of an existing row.
struct CellSpan {
  int64_t column = 0;
  std::string_view xml;
};

// The cells are views into `row`, whose text must stay in place while they are used. An empty row
// such as "<row/>" has none.
std::vector<CellSpan> CellsOf(std::string_view row, const std::string& tag) {
  std::vector<CellSpan> cells;
  int64_t column = 0;
  for (size_t at = FindElement(row, tag, 1, row.size()); at != std::string_view::npos;) {
    const std::optional<ElementSpan> span = SpanOf(row, tag, at);
    if (!span) break;
    const std::string_view xml = row.substr(at, span->end - at);
    const std::optional<std::string_view> name = Attribute(row.substr(at, span->tag_end - at), "r");
    const std::optional<CellReference> reference = name ? ParseReference(*name) : std::nullopt;
    // The reference is optional in a cell. Without a readable one, the cell follows its
    // predecessor: after "C5" comes column 4.
    column = reference ? reference->column : column + 1;
    cells.push_back({column, xml});
    at = FindElement(row, tag, span->end, row.size());
  }
  return cells;
}

}  // namespace

// Bytes that are not UTF-8 are repaired first, since one of them would make the whole part
// unreadable. Quotes stay as they are, because the result is meant for the content of an element
// and not for an attribute.
std::string EscapeCellText(std::string_view text) {
  const std::string valid = utf8::IsValid(text) ? std::string(text) : utf8::Repair(text);
  std::string escaped;
  escaped.reserve(valid.size());
  for (size_t at = 0; at < valid.size(); ++at) {
    const char c = valid[at];
    const auto code = static_cast<unsigned char>(c);
    if (c == '_' && at + 6 < valid.size() && valid[at + 1] == 'x' &&
        IsHexWord(std::string_view(valid).substr(at + 2, 4)) && valid[at + 6] == '_') {
      // Text that already looks like an escape gets its underscore escaped, or a reader would
      // decode it: "_x0041_" becomes "_x005F_x0041_" and not "A".
      escaped += "_x005F_";
    } else if ((code < 0x20 && c != '\t' && c != '\n') || code == 0x7F) {
      // A carriage return is among these, as an XML parser would turn a plain one into a line
      // feed.
      escaped += fmt::format("_x{:04X}_", code);
    } else if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Notes offsets into `xml_` and no views, so the finished sheet can be moved. All the XML outside
// the sheet data is taken as it comes.
Result<SheetData> SheetData::Parse(std::string xml) {
  SheetData sheet;
  sheet.xml_ = std::move(xml);
  const std::string_view text = sheet.xml_;

  // The element, with whatever prefix its namespace has here, and not the name in other text.
  size_t open = std::string_view::npos;
  for (size_t name = text.find("sheetData"); name != std::string_view::npos;
       name = text.find("sheetData", name + 1)) {
    const size_t bracket = text.rfind('<', name);
    const size_t after = name + std::string_view("sheetData").size();
    if (bracket == std::string_view::npos || after >= text.size() ||
        !Contains(" \t\r\n/>", text[after])) {
      continue;
    }
    // What stands between the bracket and the name must be nothing or a prefix: "<x:sheetData>"
    // gives "x:", while "</sheetData>" gives "/" and is passed over.
    const std::string_view prefix = text.substr(bracket + 1, name - bracket - 1);
    if (prefix.empty() || (prefix.ends_with(':') &&
                           std::ranges::all_of(prefix.substr(0, prefix.size() - 1), [](char c) {
                             return IsAsciiAlphanumeric(c) || c == '_' || c == '-' || c == '.';
                           }))) {
      open = bracket;
      sheet.prefix_ = std::string(prefix);
      break;
    }
  }
  if (open == std::string_view::npos) return Error(kErrNotWorkbook, "a worksheet without data");
  const std::string data_tag = sheet.Tag("sheetData");
  const std::optional<ElementSpan> data = SpanOf(text, data_tag, open);
  if (!data) return Error(kErrNotWorkbook, "a worksheet whose data does not end");
  sheet.data_tag_begin_ = open;
  sheet.data_tag_end_ = data->tag_end;
  sheet.self_closed_ = data->empty;
  // The closing tag is the name and three more characters, "</" and ">": 12 for "sheetData".
  sheet.data_end_ = data->empty ? data->tag_end : data->end - data_tag.size() - 3;

  const std::string row_tag = sheet.Tag("row");
  int64_t number = 0;
  for (size_t at = FindElement(text, row_tag, sheet.data_tag_end_, sheet.data_end_);
       at != std::string_view::npos;) {
    const std::optional<ElementSpan> span = SpanOf(text, row_tag, at);
    if (!span || span->end > sheet.data_end_) {
      return Error(kErrNotWorkbook, "a worksheet row that does not end");
    }
    const std::optional<std::string_view> r = Attribute(text.substr(at, span->tag_end - at), "r");
    const Result<int64_t> given = r ? ParseInt(*r) : Result<int64_t>(Error("none"));
    // A row without a readable number follows the one before it, and the first such row is 1.
    number = given ? *given : number + 1;
    sheet.row_index_[number] = sheet.rows_.size();
    sheet.rows_.push_back({number, at, span->end});
    at = FindElement(text, row_tag, span->end, sheet.data_end_);
  }
  return sheet;
}

// Both maps are sorted by row number, so the last key of each is its highest.
int64_t SheetData::LastRow() const {
  int64_t last = row_index_.empty() ? 0 : row_index_.rbegin()->first;
  if (!changed_.empty()) last = std::max(last, changed_.rbegin()->first);
  return last;
}

// A changed row hides the original one, so a second SetRow on a row builds on the first. The view
// is empty for a row that the sheet lacks, and holds until that row is set again.
std::string_view SheetData::RowXml(int64_t row) const {
  if (const auto found = changed_.find(row); found != changed_.end()) return found->second;
  if (const auto found = row_index_.find(row); found != row_index_.end()) {
    const RowSpan& span = rows_[found->second];
    return std::string_view(xml_).substr(span.begin, span.end - span.begin);
  }
  return {};
}

// Merges two lists in column order, the row's old cells and the new ones. With old cells in A, B
// and D and new ones for B and C, the result is the old A, the new B and C, and the old D. Nothing
// is changed when the row or a column is out of range.
Result<bool> SheetData::SetRow(int64_t row, int64_t column, std::span<const Cell> cells) {
  if (row < 1 || row > kMaxRows) return Errorf("row {} is outside the sheet", row);
  // The last column that is written: four cells from column 3 on end at 3 + 4 - 1 = 6.
  const int64_t last = column + std::ssize(cells) - 1;
  if (column < 1 || last > kMaxColumns) return Errorf("column {} is outside the sheet", last);

  const std::string cell_tag = Tag("c");
  const std::string_view old_row = RowXml(row);
  std::vector<CellSpan> old_cells;
  std::string opening = fmt::format("<{} r=\"{}\">", Tag("row"), row);
  if (!old_row.empty()) {
    old_cells = CellsOf(old_row, cell_tag);
    // The spans that a row announces would no longer be true.
    opening = std::string(old_row.substr(0, old_row.find('>') + 1));
    if (const std::optional<std::string_view> spans = Attribute(opening, "spans")) {
      opening = ReplaceAll(opening, fmt::format(" spans=\"{}\"", *spans), "");
    }
    // A row without cells may be written as one closed tag, but content and a closing tag now
    // follow.
    if (opening.ends_with("/>")) opening.replace(opening.size() - 2, 2, ">");
  }

  bool formula_replaced = false;
  std::string content;
  size_t next_old = 0;
  // Copies old cells unchanged up to `limit`, not included. `next_old` only moves forward, so no
  // old cell is written twice.
  const auto keep_old_cells_before = [&](int64_t limit) {
    for (; next_old < old_cells.size() && old_cells[next_old].column < limit; ++next_old) {
      content += old_cells[next_old].xml;
    }
  };

  for (size_t index = 0; index < cells.size(); ++index) {
    const int64_t at = column + static_cast<int64_t>(index);
    keep_old_cells_before(at);
    std::string style;
    // The old cell is passed over, not copied; only its style survives in the new one.
    for (; next_old < old_cells.size() && old_cells[next_old].column == at; ++next_old) {
      const std::string_view old = old_cells[next_old].xml;
      if (const std::optional<std::string_view> s = Attribute(old.substr(0, old.find('>')), "s")) {
        style = fmt::format(" s=\"{}\"", *s);
      }
      // The search starts behind the cell's own bracket and looks for a formula element within it.
      if (FindElement(old, Tag("f"), 1, old.size()) != std::string_view::npos) {
        formula_replaced = true;
      }
    }

    const std::string head = fmt::format("<{} r=\"{}\"{}", cell_tag, CellName(at, row), style);
    const Cell& cell = cells[index];
    std::string text;
    if (const auto* flag = std::get_if<bool>(&cell)) {
      content += fmt::format("{} t=\"b\"><{}>{}</{}></{}>", head, Tag("v"), *flag ? 1 : 0, Tag("v"),
                             cell_tag);
      continue;
    }
    if (const auto* integer = std::get_if<int64_t>(&cell)) {
      content += fmt::format("{}><{}>{}</{}></{}>", head, Tag("v"), *integer, Tag("v"), cell_tag);
      continue;
    }
    if (const auto* number = std::get_if<double>(&cell)) {
      if (std::isfinite(*number)) {
        content += fmt::format("{}><{}>{}</{}></{}>", head, Tag("v"), FormatFloatJson(*number),
                               Tag("v"), cell_tag);
        continue;
      }
      // XML has no number for infinity or NaN in a cell, so they are written as text below.
      text = FormatFloatPlain(*number);
    } else if (const auto* given = std::get_if<std::string>(&cell)) {
      text = *given;
    } else {
      // A cell without a value still gets an element, which clears the old value and carries the
      // style.
      content += head + "/>";
      continue;
    }
    // Without this attribute a reader may drop spaces at either end of the text.
    const bool keep_space =
        !text.empty() && (IsAsciiSpace(text.front()) || IsAsciiSpace(text.back()));
    // The text stands in the cell itself, so the workbook's table of shared strings need not
    // change.
    content += fmt::format("{} t=\"inlineStr\"><{}><{}{}>{}</{}></{}></{}>", head, Tag("is"),
                           Tag("t"), keep_space ? " xml:space=\"preserve\"" : "",
                           EscapeCellText(text), Tag("t"), Tag("is"), cell_tag);
  }
  keep_old_cells_before(kMaxColumns + 1);

  // The new text is complete before it replaces the old, which `old_row` and `old_cells` may view.
  changed_[row] = opening + content + "</" + Tag("row") + ">";
  widest_ = std::max(widest_, last);
  return formula_replaced;
}

// Gives the text ahead of the sheet data, with the end of the stated extent moved out to cover
// what was set. "A1:C5" becomes "A1:C8" when the last row is 8 and the widest column set is 2. An
// extent that is missing or unreadable leaves the text as it was.
std::string SheetData::RenderDimension() const {
  const std::string_view head = std::string_view(xml_).substr(0, data_tag_begin_);
  const size_t at = FindElement(head, Tag("dimension"), 0, head.size());
  if (at == std::string_view::npos || changed_.empty()) return std::string(head);

  const size_t tag_end = head.find('>', at);
  if (tag_end == std::string_view::npos) return std::string(head);
  const std::string_view tag = head.substr(at, tag_end - at);
  const std::optional<std::string_view> ref = Attribute(tag, "ref");
  if (!ref) return std::string(head);
  const Halves corners = Cut(*ref, ":");
  const std::optional<CellReference> first = ParseReference(corners.before);
  // A sheet of one cell may state just "A1", which then serves as both corners.
  std::optional<CellReference> end = ParseReference(corners.found ? corners.after : corners.before);
  if (!first || !end) return std::string(head);
  end->row = std::max(end->row, LastRow());
  end->column = std::max(end->column, widest_);
  const std::string extent =
      CellName(first->column, first->row) + ":" + CellName(end->column, end->row);

  std::string rendered(head.substr(0, at));
  rendered += ReplaceAll(tag, fmt::format("\"{}\"", *ref), fmt::format("\"{}\"", extent));
  // `tag` stops short of its ">", which comes with the rest.
  rendered += head.substr(tag_end);
  return rendered;
}

// Fills the buffer across pieces and remembers the place in a piece that did not fit. Pieces of 5
// and 4 bytes read into a buffer of 6 give 6, then 3, then 0 for the end.
Result<size_t> SheetRendering::Read(std::span<char> buffer) {
  size_t count = 0;
  while (count < buffer.size() && next_ < pieces_.size()) {
    const std::string_view piece = pieces_[next_].substr(offset_);
    const size_t taken = piece.copy(buffer.data() + count, buffer.size() - count);
    count += taken;
    offset_ += taken;
    if (offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
  }
  return count;
}

// Leaves the reading position alone, so it gives the whole text even after a Read.
std::string SheetRendering::Text() {
  std::string text;
  for (const std::string_view piece : pieces_) text += piece;
  return text;
}

SheetRendering SheetData::Render() const {
  const std::string_view text = xml_;
  SheetRendering rendered;
  // Owned text is kept in a deque, where adding more does not move it, so the views of it stay
  // good.
  rendered.AddOwned(RenderDimension());
  const std::string data_tag = Tag("sheetData");
  // The closed tag is written as a pair, so that changed rows can stand between.
  if (self_closed_) {
    rendered.AddOwned("<" + data_tag + ">");
  } else {
    rendered.Add(text.substr(data_tag_begin_, data_tag_end_ - data_tag_begin_));
  }

  size_t position = data_tag_end_;  // What is copied next: rows with the text before each.
  auto changed = changed_.begin();
  for (const RowSpan& row : rows_) {
    // Changed rows that the original lacks go in before the first original row with a higher
    // number. With rows 2 and 5 and a changed 3, the 3 is added when the loop reaches 5.
    for (; changed != changed_.end() && changed->first < row.number; ++changed) {
      rendered.Add(changed->second);
    }
    rendered.Add(text.substr(position, row.begin - position));
    if (changed != changed_.end() && changed->first == row.number) {
      rendered.Add(changed->second);
      ++changed;
    } else {
      rendered.Add(text.substr(row.begin, row.end - row.begin));
    }
    // Set past the original row whether or not it was replaced, so its old text is not copied
    // again.
    position = row.end;
  }
  for (; changed != changed_.end(); ++changed) rendered.Add(changed->second);

  if (self_closed_) {
    rendered.AddOwned("</" + data_tag + ">");
    rendered.Add(text.substr(data_tag_end_));
  } else {
    // The closing tag of the sheet data and the rest of the worksheet.
    rendered.Add(text.substr(position));
  }
  return rendered;
}

}  // namespace velmor::xlsx
